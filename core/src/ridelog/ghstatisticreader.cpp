/*
 * Fills a caller-supplied list of GHTripStatistic pointers from an XML statistics file. read finds
 * the root element name and then reopens the file to parse it. Under laps, readSummary turns every
 * summary and lap element into a record. Under logsum, a single appended record is filled from the
 * trip element and then, in a second reopened pass, from the sensor element. m_input points at the
 * current pass's input and m_current at the record being filled.
 */
#include "ridelog/ghstatisticreader.h"

#include <QFile>

#include <memory>

#include "devicefiles/ghdevicefolders.h"
#include "util/ghtimetext.h"
#include "xml/ghxmlinput.h"

namespace {

float number(const QStringRef& text)
{
    return text.toFloat();
}

// Each selected attribute overwrites its field, so an absent attribute sets 0, which is what
// toFloat gives for empty text.
void readRange(const QXmlStreamAttributes& attributes, GHTripStatistic::Range& range, bool max, bool min, bool avg)
{
    if (max)
        range.max = number(attributes.value(QLatin1String("max")));
    if (min)
        range.min = number(attributes.value(QLatin1String("min")));
    if (avg)
        range.avg = number(attributes.value(QLatin1String("avg")));
}

} // namespace

// Records are created with new and stored in the list this points to; a null list makes read fail
// at once.
GHStatisticReader::GHStatisticReader(QList<GHTripStatistic*>* statistics)
    : m_current(nullptr), m_statistics(statistics), m_summaryInFront(false)
{
}

bool GHStatisticReader::read(const QString& path)
{
    if (!m_statistics || GHDeviceFolders::kindOf(path) == GHDeviceFolders::Kind::Missing) {
        qWarning("there is no statistics file %s", qUtf8Printable(path));
        return false;
    }
    // Each pass reads the file anew through the XML input, which refuses what no statistics file holds (a document
    // type declaration among them).
    std::unique_ptr<GHXmlInput> input;
    // Drops the old input before making a new one, keeps m_input pointing at the live input, and
    // returns whether the reopened file could be opened.
    const auto restart = [&] {
        input.reset();
        m_input = nullptr;
        input.reset(new GHXmlInput(path));
        m_input = input.get();
        return input->open();
    };
    if (!restart()) {
        qWarning("cannot read the statistics file %s: %s", qUtf8Printable(path), qUtf8Printable(input->failure()));
        return false;
    }
    // Skips the prolog and anything else before the first start element; if there is none, the
    // root name comes out empty.
    while (!m_input->reader().atEnd() && !m_input->reader().isStartElement())
        input->next();
    const QString root = m_input->reader().name().toString();
    // Not even a root element: no statistics document at all.
    const bool noRoot = !input->failure().isEmpty();
    QString problem = input->failure();
    // The root scan has moved the reader, so parsing starts over from a fresh input; with no root,
    // the reopen is skipped.
    bool restarted = noRoot || restart();

    if (noRoot) {
        // Reported below with the rest.
    } else if (root == QLatin1String("laps")) {
        // Every token of the document is visited, so summary and lap elements are found at any
        // depth.
        while (!m_input->reader().atEnd()) {
            if (m_input->reader().isStartElement() && m_input->reader().name() == QLatin1String("summary"))
                readSummary(false);
            else if (m_input->reader().isStartElement() && m_input->reader().name() == QLatin1String("lap"))
                readSummary(true);
            input->next();
        }
    } else if (root == QLatin1String("logsum")) {
        // The trip summary is one record; it joins the list behind whatever is there.
        m_current = new GHTripStatistic;
        m_statistics->append(m_current);
        while (!m_input->reader().atEnd()) {
            input->next();
            if (m_input->reader().isStartElement() && m_input->reader().name() == QLatin1String("trip")) {
                // readTripElement reads on to the end of the document, not just to the trip's end
                // tag, so this pass cannot reach the sensor element; that is the reason for the
                // break and the reopen below.
                readTripElement();
                break;
            }
        }
        // The sensor pass runs only when the trip pass met no XML error, which leaves that error
        // on input for the report.
        if (input->failure().isEmpty()) {
            restarted = restarted && restart();
            while (!m_input->reader().atEnd()) {
                input->next();
                if (m_input->reader().isStartElement() && m_input->reader().name() == QLatin1String("sensor")) {
                    readSensorElement();
                    break;
                }
            }
        }
    }
    m_current = nullptr;

    // With a root present, the error that counts is the one from the last pass's input; a failed
    // reopen fails the read even when there is no error text.
    if (!noRoot)
        problem = input->failure();
    const bool failed = noRoot || !problem.isEmpty() || !restarted;
    if (failed) {
        qWarning("the statistics file %s is not readable XML: %s (line %lld)", qUtf8Printable(path),
                 qUtf8Printable(problem.isEmpty() ? input->failure() : problem), m_input->reader().lineNumber());
    }
    // Cleared only after the warning, because the line number comes from the current reader.
    m_input = nullptr;
    input.reset();
    if (failed)
        return false;
    // The summary is prepended while parsing, so lap orders count from 1 behind it. For example, a
    // summary followed by laps with orders 2 and 1 gives [S], then [S,L2] (insert at min(2,1)=1),
    // then [S,L1,L2], and finally [L1,L2,S].
    if (m_summaryInFront && !m_statistics->isEmpty())
        m_statistics->append(m_statistics->takeFirst());
    m_summaryInFront = false;
    return true;
}

void GHStatisticReader::readSummary(bool lap)
{
    auto* record = new GHTripStatistic;
    m_current = record;
    bool listed = false;
    if (!lap) {
        m_statistics->prepend(record);
        m_summaryInFront = true;
        listed = true;
    }
    const QXmlStreamAttributes attributes = m_input->reader().attributes();
    record->startTime = tm_s2i(attributes.value(QLatin1String("start")).toString());
    record->endTime = tm_s2i(attributes.value(QLatin1String("end")).toString());
    if (lap) {
        bool ok = false;
        // An order that is missing, is not a base-10 integer, or is below 1 leaves the lap
        // unlisted; an order beyond the list size is clamped, so the lap goes at the end.
        const int order = attributes.value(QLatin1String("order")).toInt(&ok, 10);
        if (ok && order > 0) {
            m_statistics->insert(qMin(order, m_statistics->size()), record);
            listed = true;
        }
    }

    // Steps past the record's own start tag; the loop then stops at the first end tag that no
    // child consumed, which is the record's own.
    m_input->next();
    while (!m_input->reader().atEnd() && !m_input->reader().isEndElement()) {
        if (m_input->reader().isStartElement()) {
            const QStringRef name = m_input->reader().name();
            if (name == QLatin1String("altloss")) {
                record->altLoss = m_input->readText().toFloat();
            } else if (name == QLatin1String("calorie")) {
                record->calorie = m_input->readText().toFloat();
            } else if (name == QLatin1String("altgain")) {
                record->altGain = m_input->readText().toFloat();
            } else if (name == QLatin1String("distance")) {
                // Read as an integer, so decimal text such as 12.5 fails toInt and gives 0.
                record->distance = float(m_input->readText().toInt());
            } else if (name == QLatin1String("step")) {
                record->step = float(m_input->readText().toInt());
            } else if (name == QLatin1String("rtime")) {
                record->rideTime = float(m_input->readText().toInt());
            } else if (name == QLatin1String("gainaltlen")) {
                record->gainAltLen = m_input->readText().toInt();
            } else if (name == QLatin1String("lostaltlen")) {
                record->lostAltLen = m_input->readText().toInt();
            } else if (name == QLatin1String("gainalttime")) {
                record->gainAltTime = m_input->readText().toInt();
            } else if (name == QLatin1String("lostalttime")) {
                record->lostAltTime = m_input->readText().toInt();
            } else if (name == QLatin1String("speed") || name == QLatin1String("hrm") || name == QLatin1String("cad") ||
                       name == QLatin1String("pwr") || name == QLatin1String("tmp")) {
                GHTripStatistic::Range& range = name == QLatin1String("speed") ? record->speed
                                                : name == QLatin1String("hrm") ? record->heartRate
                                                : name == QLatin1String("cad") ? record->cadence
                                                : name == QLatin1String("pwr") ? record->power
                                                                               : record->temperature;
                readRange(m_input->reader().attributes(), range, true, name == QLatin1String("tmp"), true);
                // The token after its end is current.
                m_input->skipElement();
                continue;
            } else {
                // Leaves the token after the unknown element current, so the loop must not advance
                // again.
                skipUnknownElement();
                continue;
            }
        }
        m_input->next();
    }
    if (!listed) {
        // A lap without a usable position has no place in the list; nobody else would free it.
        qWarning("a lap without a valid order at line %lld is left out", m_input->reader().lineNumber());
        delete record;
    }
    m_current = nullptr;
}

void GHStatisticReader::readTripElement()
{
    if (!m_current)
        return;
    m_input->next();
    // Runs to the end of the document and picks up altitude_loss and altitude_gain elements
    // wherever they follow the trip start tag.
    while (!m_input->reader().atEnd()) {
        if (m_input->reader().isStartElement()) {
            const QStringRef name = m_input->reader().name();
            const QXmlStreamAttributes attributes = m_input->reader().attributes();
            if (name == QLatin1String("altitude_loss")) {
                m_current->altLoss = number(attributes.value(QLatin1String("value")));
            } else if (name == QLatin1String("altitude_gain")) {
                m_current->altGain = number(attributes.value(QLatin1String("value")));
            } else {
                skipUnknownElement();
                continue;
            }
        }
        m_input->next();
    }
}

void GHStatisticReader::readSensorElement()
{
    if (!m_current)
        return;
    m_input->next();
    while (!m_input->reader().atEnd()) {
        if (m_input->reader().isStartElement()) {
            const QStringRef name = m_input->reader().name();
            const QXmlStreamAttributes attributes = m_input->reader().attributes();
            // Which of max, min and avg are read depends on the element: speed and cadence have no
            // min, while altitude, temperature and both slopes have no avg.
            if (name == QLatin1String("speed")) {
                readRange(attributes, m_current->speed, true, false, true);
            } else if (name == QLatin1String("altitude")) {
                readRange(attributes, m_current->altitude, true, true, false);
            } else if (name == QLatin1String("heartrate")) {
                readRange(attributes, m_current->heartRate, true, true, true);
            } else if (name == QLatin1String("temperature")) {
                readRange(attributes, m_current->temperature, true, true, false);
            } else if (name == QLatin1String("cadence")) {
                readRange(attributes, m_current->cadence, true, false, true);
            } else if (name == QLatin1String("uslope")) {
                readRange(attributes, m_current->upSlope, true, true, false);
            } else if (name == QLatin1String("dslope")) {
                readRange(attributes, m_current->downSlope, true, true, false);
            } else {
                skipUnknownElement();
                continue;
            }
        }
        m_input->next();
    }
}

void GHStatisticReader::skipUnknownElement()
{
    // A loop, not recursion: the nesting depth comes from the file.
    int depth = 1;
    // Called with the unknown start tag current, hence depth 1. For example, <a><b/></a> reaches
    // depth 2 at b, 1 at b's end and 0 at a's end, and the token after that end then becomes
    // current.
    while (!m_input->reader().atEnd()) {
        m_input->next();
        if (m_input->reader().isStartElement()) {
            ++depth;
        } else if (m_input->reader().isEndElement() && --depth == 0) {
            m_input->next();
            return;
        }
    }
}
