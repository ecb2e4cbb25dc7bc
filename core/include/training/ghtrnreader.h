#ifndef GHTRNREADER_H
#define GHTRNREADER_H

#include <QMap>
#include <QString>

class GHTrnImportable;
class GHXmlInput;

// Parses a training-course file ("trncrs") into a receiver; values reach it as texts, unconverted and unchecked.
// Made on the caller's stack for one file; it does not own the receiver.
class GHTrnReader
{
public:
    explicit GHTrnReader(GHTrnImportable* receiver);
    ~GHTrnReader();

    // True when the file was read and parsed without an error; what was complete before an error has reached the
    // receiver. A root whose creator is not ours delivers nothing.
    [[nodiscard]] bool readFile(const QString& path);

private:
    Q_DISABLE_COPY(GHTrnReader)

    void readTrncrs();
    void readMetadata();
    void readWorkout();
    void readInterval();
    void readTarget();
    void readDuration();
    void readAttributes(const QString& element, QMap<QString, QString>& values);
    // The current element's local name when it is of our namespace, else empty: another vocabulary's element, which
    // is skipped, never stands in for one of ours.
    QString elementName() const;
    void skipUnknownElement();
    void next();

    GHTrnImportable* m_receiver;
    GHXmlInput* m_input; // of the file being read
};

#endif
