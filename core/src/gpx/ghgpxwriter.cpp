/*
 * Writes a GPX document from a source object, inside a gpx root element whose namespace is built
 * from the XML support's host constant. writeFile runs the header and then the source's metadata,
 * routes, tracks, waypoints and extensions, in that order, inside the XML support's file writer.
 */
#include "gpx/ghgpxwriter.h"

#include "gpx/ghgpxexportable.h"
#include "xml/ghxmlsupport.h"

#include <QXmlStreamWriter>

GHGpxWriter::GHGpxWriter(const QString& version, GHGpxExportable* source)
    : m_version(version)
    , m_source(source)
{
}

bool GHGpxWriter::writeFile(const QString& path, bool durable)
{
    // A null source fails here, before the XML support's file writer is called.
    if (!m_source) {
        qWarning("GHGpxWriter: nothing to write to %s", qUtf8Printable(path));
        return false;
    }
    return GHXmlSupport::writeXmlFile(path, "GPX file", [this](QXmlStreamWriter& writer) {
        writeHeader(writer);
        m_source->writeMeta(writer);
        m_source->writeRte(writer);
        m_source->writeTrk(writer);
        m_source->writeWpt(writer);
        m_source->writeExtensions(writer);
    }, durable);
}

void GHGpxWriter::writeHeader(QXmlStreamWriter& writer)
{
    const QString xmlNamespace = QLatin1String(GHXmlSupport::NAMESPACE_HOST) + QLatin1String("/PMZ/2/2");
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("gpx"));
    writer.writeAttribute(QStringLiteral("xmlns"), xmlNamespace);
    writer.writeAttribute(QStringLiteral("creator"), QStringLiteral("vexmor"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("2.2.0.3"));
    writer.writeAttribute(QStringLiteral("xmlns:xsi"), QLatin1String(GHXmlSupport::XSI_NAMESPACE));
    // The schema location pairs the namespace with the location of its schema, separated by a
    // space.
    writer.writeAttribute(QStringLiteral("xsi:schemaLocation"),
                          xmlNamespace + QLatin1Char(' ') + xmlNamespace + QLatin1String("/PMZ.xsd"));
}

void GHGpxWriter::writeFooter(QXmlStreamWriter& writer)
{
    // Closes every element that is still open, gpx included, and then ends the document.
    writer.writeEndDocument();
}
