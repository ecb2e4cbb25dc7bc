/*
 * Test double of JXClient. The identity getters return the identity fields together with their ok
 * flags. The protected update and read operations store their arguments in the seen fields and all
 * end in work(). Other overrides return fixed values or copy their input, so a test can check what
 * the client passed down.
 */
#ifndef JXCLIENTTESTDRIVER_H
#define JXCLIENTTESTDRIVER_H

#include <QFile>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <csignal>

#include "device/jxclient.h"

// A driver whose worker operations do controllable work: wait at a gate, raise a signal, set an error code and
// return a chosen result. Fields are set on the main thread before an action starts and read back after it ended.
class TestDriver : public JXClient
{
public:
    // Releases plenty of permits so a worker still held at the gate can get past it before
    // stopThread() is called.
    ~TestDriver() override
    {
        if (gate)
            gate->release(1000);
        stopThread();
    }

    // Identity
    QString model = QStringLiteral("Zelto99");
    bool nameOk = true;
    QString total;
    bool totalOk = false;
    QString ap;
    bool apOk = false;
    QString bootLoader;
    bool bootLoaderOk = true;
    bool writeFlashFile = false;

    // Work of each action
    bool result = true;
    int errorCode = 0;
    int raiseSignal = 0;
    // Raised as the action begins, whichever it is.
    int raiseOnStart = 0;
    QSemaphore* gate = nullptr;
    bool renderOnWorker = false;

    // What the actions saw
    QSemaphore started;
    std::atomic<int> runs{0};
    std::atomic<bool> passedSignal{false};
    QThread* workerThread = nullptr;
    // Starts at -2 so a test can tell whether work() ran and read the progress.
    float progressSeen = -2.0f;
    QString seenFile;
    QString seenLang;
    unsigned int seenNumber = 0;
    JXClientCompUpdateInfo seenComponent;
    QMap<QString, QString> savedProfile;
    QByteArray rendered;

    [[nodiscard]] bool getName(QString& name) override
    {
        name = model;
        return nameOk;
    }
    [[nodiscard]] bool getTotal(QString& version) override
    {
        version = total;
        return totalOk;
    }
    [[nodiscard]] bool getAP(QString& version) override
    {
        version = ap;
        return apOk;
    }
    [[nodiscard]] bool getBootloader(QString& version) override
    {
        version = bootLoader;
        return bootLoaderOk;
    }
    [[nodiscard]] bool prepareUploadData(QString& path, bool) override { return false; }
    QStringList saveDeviceRawData(QString) override { return {QStringLiteral("a.gpx")}; }
    // raiseOnStart fires before the base class runs any action, whereas raiseSignal fires inside
    // work() after the gate.
    [[nodiscard]] bool execute() override
    {
        if (raiseOnStart)
            raise(raiseOnStart);
        return JXClient::execute();
    }
    [[nodiscard]] bool saveProfile(QMap<QString, QString> profile) override
    {
        savedProfile = profile;
        return true;
    }
    void saveExtFlashToFile(QString path) override
    {
        if (!writeFlashFile)
            return;
        // A failed open is ignored and the file simply stays missing.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("flash");
    }

    // Stores the silent action the way a driver does.
    void startSilentAction()
    {
        // Sets the protected action field directly; start() then runs it on the worker like any
        // other action.
        m_action = Action_Silent;
        start();
    }

    using JXClient::stopThread;

protected:
    [[nodiscard]] bool _updateTotal(QString file, QString lang) override
    {
        seenFile = file;
        seenLang = lang;
        return work();
    }
    [[nodiscard]] bool _updateAP(QString file) override
    {
        seenFile = file;
        return work();
    }
    [[nodiscard]] bool _updateAlp(QString file, unsigned int expiry) override
    {
        seenFile = file;
        seenNumber = expiry;
        return work();
    }
    [[nodiscard]] bool _readData() override
    {
        // Exercises toPsfBitfont on the worker thread; the bytes are kept for the test to inspect.
        if (renderOnWorker)
            rendered = toPsfBitfont(QStringLiteral("Cafe"), QStringLiteral("eng"), true, false, false);
        return work();
    }
    [[nodiscard]] bool _updateComponent(JXClientCompUpdateInfo info) override
    {
        seenComponent = info;
        return work();
    }
    [[nodiscard]] bool _restoreFactory(QString text) override
    {
        seenFile = text;
        return work();
    }
    [[nodiscard]] bool _updateMapData(QString text) override
    {
        seenFile = text;
        return work();
    }

private:
    bool work()
    {
        workerThread = QThread::currentThread();
        progressSeen = getTaskProgress();
        ++runs;
        // Released before the gate, so the main thread can wait on started to know the worker is
        // inside the action while it is still held.
        started.release();
        if (gate)
            gate->acquire();
        // passedSignal is set only if raise() returns, that is when the signal was handled rather
        // than ending the process.
        if (raiseSignal)
            raise(raiseSignal);
        passedSignal = true;
        // Set after the gate and the signal, so the error code appears only when the action ran to
        // its end.
        m_errorCode = errorCode;
        return result;
    }
};

#endif
