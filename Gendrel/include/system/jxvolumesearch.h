#ifndef JXVOLUMESEARCH_H
#define JXVOLUMESEARCH_H

#include <QObject>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class JXDeviceManager;
class JXDeviceService;

// The search of the removable volumes for a device (JXPlatform::findFSDevices), run on a worker and answered on the
// thread of this object, the window's. The search reads each volume's description file: a device serves one request
// at a time, so on the window thread that read would wait behind this program's own flush of a mark for seconds.
// The worker touches no manager: it searches a copy of the registry, and the rows it made are registered when its
// answer arrives. An answer arriving after this object is gone is dropped with its services, and so is every volume
// in it whose mount no longer stands when it arrives (JXPlatform::standsAsFound).
class JXVolumeSearch : public QObject
{
    Q_OBJECT

public:
    // Per search: the services found on every volume, then those of each list of disk names asked for. Owned by the
    // receiver; what it leaves in the vectors is deleted.
    using Results = QVector<QVector<JXDeviceService*>>;
    using Done = std::function<void(Results& results)>;

    explicit JXVolumeSearch(JXDeviceManager* manager, QObject* parent = nullptr);
    ~JXVolumeSearch() override;

    // Starts a search unless one runs (false then, done not called): every volume, and then, for each list of
    // diskNames, only the volumes of those disks. done is called on this object's thread when it ends.
    [[nodiscard]] bool start(const Done& done, const QVector<QStringList>& diskNames = QVector<QStringList>());
    bool isRunning() const { return m_running; }

private:
    struct Shared;

    JXDeviceManager* m_manager; // not owned; outlives this object
    std::shared_ptr<Shared> m_shared;
    bool m_running = false;
};

#endif
