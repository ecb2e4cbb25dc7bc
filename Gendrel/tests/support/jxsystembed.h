#ifndef JXSYSTEMBED_H
#define JXSYSTEMBED_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "jxsimulatedsystem.h"
#include "system/jxdevicedetector.h"
#include "system/jxoperatingsystem.h"

class QThread;

// A simulated system in a scratch folder of its own, which the operating-system layer reads while this lives, with no
// simulated action noted yet and no SCSI device provided. At its end the layer's workers (an unmount handed over) are
// waited for and what they posted is delivered, before the layer reads the machine again and the folder goes.
class JXSimulatedSystemBed
{
public:
    JXSimulatedSystemBed();
    ~JXSimulatedSystemBed();
    JXSimulatedSystemBed(const JXSimulatedSystemBed&) = delete;
    JXSimulatedSystemBed& operator=(const JXSimulatedSystemBed&) = delete;

    bool isValid() const { return m_temp.isValid(); }
    JXSimulatedSystem& system() { return *m_system; }
    // The scratch folder; the system's tree is its "root".
    QString path() const { return m_temp.path(); }
    // A folder of the scratch folder, made when missing: a mount point outside the tree.
    QString folder(const QString& name) const;

private:
    QTemporaryDir m_temp;
    std::unique_ptr<JXSimulatedSystem> m_system;
};

// A detector that only hears the ends of ejects: how many, on which thread the last came, and what the simulated
// layer had done by then. Given a count that outlives it, it counts there too: an end delivered after the detector was
// destroyed shows in it.
class JXEjectCountingDetector : public JXDeviceDetector
{
public:
    JXEjectCountingDetector() = default;
    explicit JXEjectCountingDetector(int& heard) : m_heard(&heard) {}

    [[nodiscard]] bool startWatching() override { return true; }
    void setInterestVendors(QStringList) override {}
    void addListener(JXDeviceDetectorListener*) override {}
    [[nodiscard]] bool removeListener(JXDeviceDetectorListener*) override { return false; }
    void fireDeviceEjected() override;

    int ejected = 0;
    QStringList actionsWhenEjected;
    QThread* thread = nullptr;

private:
    int* m_heard = nullptr;
};

// The mount at path in one reading of the table: the one an eject is asked to take down. Nothing mounted there gives
// an empty entry, which no eject takes.
JXMountEntry judgedMount(const QString& path);

#endif
