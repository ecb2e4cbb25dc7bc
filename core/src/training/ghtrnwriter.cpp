/*
 * Writes a training-course XML file from a GHTrnExportable source. writeFile passes
 * GHXmlSupport::writeXmlFile a callback that writes the header and then asks the source for its
 * metadata and its workout, in that order.
 */
#include "training/ghtrnwriter.h"

#include "training/ghtrnexportable.h"
#include "xml/ghxmlsupport.h"

#include <QXmlStreamWriter>

GHTrnWriter::GHTrnWriter(const QString& version, GHTrnExportable* source)
    : m_version(version)
    , m_source(source)
{
}

bool GHTrnWriter::writeFile(const QString& path, bool durable)
{
    // Without a source no file is opened, and the call reports failure.
    if (!m_source) {
        qWarning("GHTrnWriter: nothing to write to %s", qUtf8Printable(path));
        return false;
    }
    return GHXmlSupport::writeXmlFile(path, "training course", [this](QXmlStreamWriter& writer) {
        writeHeader(writer);
        m_source->writeMeta(writer);
        m_source->writeWorkout(writer);
    }, durable);
}

void GHTrnWriter::writeHeader(QXmlStreamWriter& writer)
{
    // The namespace is the host from GHXmlSupport followed by /WRK/1/3. schemaLocation then pairs
    // it, separated by a space, with the same namespace plus /WRK.xsd.
    const QString xmlNamespace = QLatin1String(GHXmlSupport::NAMESPACE_HOST) + QLatin1String("/WRK/1/3");
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("trncrs"));
    writer.writeAttribute(QStringLiteral("xmlns"), xmlNamespace);
    writer.writeAttribute(QStringLiteral("xmlns:xsi"), QLatin1String(GHXmlSupport::XSI_NAMESPACE));
    writer.writeAttribute(QStringLiteral("xsi:schemaLocation"),
                          xmlNamespace + QLatin1Char(' ') + xmlNamespace + QLatin1String("/WRK.xsd"));
    writer.writeAttribute(QStringLiteral("creator"), QStringLiteral("vexmor"));
    writer.writeAttribute(QStringLiteral("version"), GHXmlSupport::xmlText(m_version));
}

void GHTrnWriter::writeFooter(QXmlStreamWriter& writer)
{
    writer.writeEndDocument();
}
