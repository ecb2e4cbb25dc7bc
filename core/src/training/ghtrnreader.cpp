/*
 * Reads a training course XML file with a pull reader and feeds each part to a receiver. The walk
 * goes from trncrs to metadata and wrk, then itv, then target and duration. Each level calls the
 * receiver's start method on entry, gathers texts and attributes into its own map, and passes the
 * map to the matching on method at its end tag. It returns while still on that tag, so the
 * caller's next() moves past it. m_input points at readFile's local input only while reading, and
 * errors surface through that input's failure text.
 */
#include "training/ghtrnreader.h"

#include "training/ghtrnimportable.h"
#include "xml/ghxmlinput.h"
#include "xml/ghxmlsupport.h"


namespace {

bool isXmlSpace(QChar c)
{
    // Only these four characters count as XML white space, so other characters make a run count as
    // text.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// A multi-language value gains one entry per element in a language; without a language the text replaces it.
// Appending in place keeps a long run of entries linear.
void storeText(QMap<QString, QString>& values, const QString& key, const QString& lang, const QString& text)
{
    // Without a language the text replaces the whole value, including entries in other languages
    // stored before.
    if (lang.isEmpty()) {
        values.insert(key, text);
        return;
    }
    // Two desc elements with lang "de" then "en" give "\DE Lauf\EN Run"; operator[] starts from an
    // empty string.
    QString& value = values[key];
    value += QLatin1Char('\\');
    value += lang.toUpper();
    value += QLatin1Char(' ');
    value += text;
}

bool isBlank(const QString& text)
{
    // An empty run counts as blank, so a tag with no text before it stores nothing.
    for (const QChar c : text) {
        if (!isXmlSpace(c))
            return false;
    }
    return true;
}

} // namespace

// The reader resolves namespaces, so that only our own names are read (elementName); our files declare two, so the
// walk of the declarations in scope Qt makes per tag is short.
GHTrnReader::GHTrnReader(GHTrnImportable* receiver) : m_receiver(receiver), m_input(nullptr) {}

GHTrnReader::~GHTrnReader() = default;

bool GHTrnReader::readFile(const QString& path)
{
    // Without a receiver the file is not even opened.
    if (!m_receiver) {
        qWarning("GHTrnReader: no receiver for %s", qUtf8Printable(path));
        return false;
    }
    GHXmlInput input(path);
    if (!input.open()) {
        qWarning("cannot open the training course %s: %s", qUtf8Printable(path), qUtf8Printable(input.failure()));
        return false;
    }
    // m_input points at the local input only for the loop and is cleared before that input goes
    // out of scope.
    m_input = &input;
    while (!m_input->reader().atEnd()) {
        next();
        // A root element of any other name, or one outside our namespace (elementName is then
        // empty), raises an error that is reported below through failure().
        if (m_input->reader().isStartElement()) {
            if (elementName() == QLatin1String("trncrs"))
                readTrncrs();
            else
                m_input->raiseError(QStringLiteral("error reading <trncrs>"));
        }
    }
    m_input = nullptr;

    const QString failure = input.failure();
    if (!failure.isEmpty()) {
        qWarning("cannot read the training course %s: %s", qUtf8Printable(path), qUtf8Printable(failure));
        return false;
    }
    return true;
}

void GHTrnReader::next()
{
    // Every step forward goes through here, so the reader methods all share the single position of
    // m_input.
    m_input->next();
}

void GHTrnReader::readTrncrs()
{
    // Files of other makers are not ours to read; without children this is not an error.
    if (m_input->reader().attributes().value(QLatin1String("creator")) != QLatin1String("vexmor"))
        return;
    next();
    while (!m_input->reader().atEnd()) {
        // Each child reader returns on its own end tag and next() steps past it, so the first end
        // tag reached here is the one that closes trncrs.
        if (m_input->reader().isEndElement())
            return;
        if (m_input->reader().isStartElement()) {
            const QString name = elementName();
            if (name == QLatin1String("metadata")) {
                readMetadata();
            } else if (name == QLatin1String("wrk")) {
                readWorkout();
            } else {
                skipUnknownElement();
                // continue skips next(), because skipping the element already moved the reader
                // past it.
                continue;
            }
        }
        next();
    }
}

void GHTrnReader::readMetadata()
{
    m_receiver->startMetadata();
    QMap<QString, QString> values;
    next();
    // depth counts the open name or author, so their end tags are not taken for the end of
    // metadata.
    int depth = 0;
    QString open; // the first-level name or author whose text is being read
    // Text can come in several runs (text, then a shtname, then the indentation before the end tag): only runs
    // that are not blank count, or the indentation would replace the name. Comments do not break a run.
    QString run;
    while (!m_input->reader().atEnd()) {
        if (m_input->reader().isCharacters()) {
            if (!open.isEmpty())
                run += m_input->reader().text();
        } else if (m_input->reader().isStartElement() || m_input->reader().isEndElement()) {
            // A run is stored at every tag. For <name>Morning<shtname>AM</shtname> </name>,
            // "Morning" is stored when shtname starts, and the blank run before </name> is
            // dropped.
            if (!isBlank(run))
                values.insert(open, run);
            run.clear();
        }

        if (m_input->reader().isEndElement()) {
            if (depth == 0) {
                m_receiver->onMetadata(values);
                return;
            }
            // Any nested end tag closes the open name, so text after </name> is not collected.
            open.clear();
            --depth;
        } else if (m_input->reader().isStartElement()) {
            const QString name = elementName();
            if (name == QLatin1String("name") || name == QLatin1String("author")) {
                open = name;
                ++depth;
            } else if (name == QLatin1String("shtname") && depth == 1 && !open.isEmpty()) {
                values.insert(open + QLatin1String("_shtname"),
                              m_input->readText());
            } else if (name == QLatin1String("desc") || name == QLatin1String("time")) {
                values.insert(name, m_input->readText());
            } else if (name == QLatin1String("sys")) {
                // The sys attributes go in as sys_major, sys_minor and so on, before readText
                // moves past the element.
                readAttributes(name, values);
                values.insert(name, m_input->readText());
            } else {
                skipUnknownElement();
                continue;
            }
        }
        next();
    }
}

void GHTrnReader::readWorkout()
{
    m_receiver->startWorkout();
    QMap<QString, QString> values;
    readAttributes(QStringLiteral("wrk"), values);
    next();
    int depth = 0;
    bool nameOpen = false;
    // nameLang is kept for the shtname that follows, so the short name carries the same language
    // tag as its name.
    QString nameLang; // the lang of the open name, for its text and its shtname
    QString run; // see readMetadata
    while (!m_input->reader().atEnd()) {
        if (m_input->reader().isCharacters()) {
            if (nameOpen)
                run += m_input->reader().text();
        } else if (m_input->reader().isStartElement() || m_input->reader().isEndElement()) {
            if (!isBlank(run))
                storeText(values, QStringLiteral("name"), nameLang, run);
            run.clear();
        }

        if (m_input->reader().isEndElement()) {
            if (depth == 0) {
                m_receiver->onWorkout(values);
                return;
            }
            nameOpen = false;
            --depth;
        } else if (m_input->reader().isStartElement()) {
            const QString name = elementName();
            if (name == QLatin1String("acttype") || name == QLatin1String("time")) {
                values.insert(name, m_input->readText());
            } else if (name == QLatin1String("desc")) {
                const QString lang = m_input->reader().attributes().value(QLatin1String("lang")).toString();
                storeText(values, name, lang, m_input->readText());
            } else if (name == QLatin1String("name")) {
                nameOpen = true;
                nameLang = m_input->reader().attributes().value(QLatin1String("lang")).toString();
                ++depth;
            } else if (name == QLatin1String("shtname") && depth == 1 && nameOpen) {
                storeText(values, QStringLiteral("name_shtname"), nameLang,
                          m_input->readText());
            } else if (name == QLatin1String("route")) {
                readAttributes(name, values);
                values.insert(name, m_input->readText());
            } else if (name == QLatin1String("itv")) {
                // The interval is read while this workout is still open on the receiver, so it
                // attaches to this workout.
                readInterval();
            } else {
                skipUnknownElement();
                continue;
            }
        }
        next();
    }
}

void GHTrnReader::readInterval()
{
    m_receiver->startInterval();
    QMap<QString, QString> values;
    readAttributes(QStringLiteral("itv"), values);
    next();
    while (!m_input->reader().atEnd()) {
        // No depth is needed: every child is either read whole or skipped, so any end tag met here
        // closes itv.
        if (m_input->reader().isEndElement()) {
            m_receiver->onInterval(values);
            return;
        }
        if (m_input->reader().isStartElement()) {
            const QString name = elementName();
            if (name == QLatin1String("name") || name == QLatin1String("logreso")) {
                values.insert(name, m_input->readText());
            } else if (name == QLatin1String("goto")) {
                readAttributes(name, values);
                values.insert(name, m_input->readText());
            } else if (name == QLatin1String("target")) {
                readTarget();
            } else if (name == QLatin1String("duration")) {
                readDuration();
            } else {
                skipUnknownElement();
                continue;
            }
        }
        next();
    }
}

void GHTrnReader::readTarget()
{
    m_receiver->startTarget();
    QMap<QString, QString> values;
    // A target carries only attributes (target_type, target_low, ...); any child element is
    // skipped.
    readAttributes(QStringLiteral("target"), values);
    next();
    while (!m_input->reader().atEnd()) {
        if (m_input->reader().isEndElement()) {
            m_receiver->onTarget(values);
            return;
        }
        if (m_input->reader().isStartElement()) {
            skipUnknownElement();
            continue;
        }
        next();
    }
}

void GHTrnReader::readDuration()
{
    m_receiver->startDuration();
    QMap<QString, QString> values;
    readAttributes(QStringLiteral("duration"), values);
    next();
    int depth = 0;
    while (!m_input->reader().atEnd()) {
        if (m_input->reader().isEndElement()) {
            if (depth == 0) {
                m_receiver->onDuration(values);
                return;
            }
            --depth;
        } else if (m_input->reader().isStartElement()) {
            const QString name = elementName();
            // Attributes of segidx and location join the duration map as segidx_start or
            // location_lat. depth keeps their end tags from ending duration.
            if (name == QLatin1String("segidx") || name == QLatin1String("location")) {
                readAttributes(name, values);
                ++depth;
            } else {
                skipUnknownElement();
                continue;
            }
        }
        next();
    }
}

void GHTrnReader::readAttributes(const QString& element, QMap<QString, QString>& values)
{
    const QXmlStreamAttributes attributes = m_input->reader().attributes();
    for (const QXmlStreamAttribute& attribute : attributes) {
        // Only attributes in our namespace are kept; a later attribute with the same key
        // overwrites an earlier one.
        if (GHXmlSupport::isOurNamespace(attribute.namespaceUri())) {
            // For element "wrk" and attribute "id" the key is "wrk_id", the form the receiver's on
            // methods look up.
            values.insert(QStringLiteral("%1_%2").arg(element, attribute.name().toString()),
                          attribute.value().toString());
        }
    }
}

QString GHTrnReader::elementName() const
{
    // An element in a foreign namespace yields an empty name, which matches no branch, so it is
    // skipped or, at the root, rejected.
    return GHXmlSupport::isOurNamespace(m_input->reader().namespaceUri()) ? m_input->reader().name().toString() : QString();
}

void GHTrnReader::skipUnknownElement()
{
    m_input->skipElement();
}
