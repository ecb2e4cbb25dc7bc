/*
 * Converts the two fixed-size binary record types of a ride log to and from big-endian byte
 * buffers, with each field at its own offset constant. readFrom takes exactly one record's bytes
 * from a QDataStream and passes them to fromBytes, which decodes the fields and clears marks;
 * toBytes writes the base fields back. Sensor records come in a base and an extended size, chosen
 * from the header version by recordSize.
 */
#include "ridelog/ghpsfrecord.h"

#include <QDataStream>
#include <QtEndian>

#include "ridelog/ghpsfheader.h"
#include "ridelog/ghpsfsensorrecord.h"

namespace {

template<typename T>
T bigEndianAt(const char* bytes, int offset)
{
    // Reads the value most significant byte first, so the result is the same on any host byte
    // order; the offset plus sizeof(T) must lie inside the buffer.
    return qFromBigEndian<T>(bytes + offset);
}

template<typename T>
void putBigEndian(char* bytes, int offset, T value)
{
    qToBigEndian<T>(value, bytes + offset);
}

// All requested bytes or none: a short read leaves the caller's record as it was.
[[nodiscard]] bool readExactly(QDataStream& stream, char* bytes, int size)
{
    return stream.readRawData(bytes, size) == size;
}

} // namespace

void GHPSFRecord::toBytes(char* bytes) const
{
    putBigEndian(bytes, LONGITUDE_OFFSET, longitude);
    putBigEndian(bytes, LATITUDE_OFFSET, latitude);
    putBigEndian(bytes, ALTITUDE_OFFSET, altitude);
    putBigEndian(bytes, BEARING_OFFSET, bearing);
    putBigEndian(bytes, SPEED_OFFSET, speed);
    putBigEndian(bytes, TYPE_FLAG_OFFSET, typeFlag);
    putBigEndian(bytes, TIME_OFFSET, time);
}

bool GHPSFRecord::readFrom(QDataStream& stream)
{
    char bytes[SIZE];
    if (!readExactly(stream, bytes, SIZE))
        return false;
    fromBytes(bytes);
    return true;
}

void GHPSFRecord::fromBytes(const char* bytes)
{
    longitude = bigEndianAt<qint32>(bytes, LONGITUDE_OFFSET);
    latitude = bigEndianAt<qint32>(bytes, LATITUDE_OFFSET);
    altitude = bigEndianAt<qint16>(bytes, ALTITUDE_OFFSET);
    bearing = bigEndianAt<qint16>(bytes, BEARING_OFFSET);
    speed = bigEndianAt<quint16>(bytes, SPEED_OFFSET);
    typeFlag = bigEndianAt<qint16>(bytes, TYPE_FLAG_OFFSET);
    time = bigEndianAt<quint32>(bytes, TIME_OFFSET);
    // toBytes never writes marks and decoding never reads it, so it is reset here and a reused
    // record keeps no marks from before.
    marks = 0;
}

int GHPSFSensorRecord::recordSize(const GHPSFHeader& header)
{
    // For example, version[2] 1 with version[3] 8 gives SIZE, while version[3] 9 gives
    // EXTENDED_SIZE; version[2] 2 gives EXTENDED_SIZE whatever version[3] is.
    return header.version[2] > 1 || header.version[3] >= 9 ? EXTENDED_SIZE : SIZE;
}

// Writes only the base fields, so the buffer areas for extValue and extBytes stay as the caller
// left them.
void GHPSFSensorRecord::toBytes(char* bytes) const
{
    putBigEndian(bytes, TIME_OFFSET, time);
    bytes[HRM_OFFSET] = char(hrm);
    bytes[CAD_OFFSET] = char(cad);
    putBigEndian(bytes, SPD_OFFSET, spd);
    putBigEndian(bytes, TMP_OFFSET, tmp);
    putBigEndian(bytes, PWR_OFFSET, pwr);
    putBigEndian(bytes, BRM_OFFSET, brm);
    putBigEndian(bytes, PDM_OFFSET, pdm);
    putBigEndian(bytes, GPS_OFFSET, gps);
}

bool GHPSFSensorRecord::readFrom(QDataStream& stream, bool extended)
{
    // The buffer is sized for the larger layout so that one buffer serves both sizes; a base read
    // fills only its first SIZE bytes, and fromBytes then reads no extended offset.
    char bytes[EXTENDED_SIZE];
    if (!readExactly(stream, bytes, extended ? EXTENDED_SIZE : SIZE))
        return false;
    fromBytes(bytes, extended);
    return true;
}

void GHPSFSensorRecord::fromBytes(const char* bytes, bool extended)
{
    time = bigEndianAt<quint32>(bytes, TIME_OFFSET);
    hrm = quint8(bytes[HRM_OFFSET]);
    cad = quint8(bytes[CAD_OFFSET]);
    spd = bigEndianAt<quint16>(bytes, SPD_OFFSET);
    tmp = bigEndianAt<qint16>(bytes, TMP_OFFSET);
    pwr = bigEndianAt<quint16>(bytes, PWR_OFFSET);
    brm = bigEndianAt<qint32>(bytes, BRM_OFFSET);
    pdm = bigEndianAt<quint32>(bytes, PDM_OFFSET);
    gps = bigEndianAt<quint16>(bytes, GPS_OFFSET);
    // The extended fields are zeroed first so that a base-size read never keeps values from an
    // earlier extended read.
    extValue = 0;
    for (qint8& value : extBytes)
        value = 0;
    if (extended) {
        extValue = bigEndianAt<qint32>(bytes, EXT_VALUE_OFFSET);
        for (int i = 0; i < EXT_BYTES_SIZE; ++i)
            extBytes[i] = qint8(bytes[EXT_BYTES_OFFSET + i]);
    }
    marks = 0;
}
