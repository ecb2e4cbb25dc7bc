#ifndef JXMEMORYPSFSTORE_H
#define JXMEMORYPSFSTORE_H

#include <QByteArray>
#include <QString>

#include <array>
#include <vector>

#include "psf/jxpsfstore.h"

// A second-generation store over a 2 MB image in memory, erased (0xFF) until a test fills it. It can be made to
// fail, and counts the calls of each operation so that a test sees what was asked of it.
class JXMemoryPSFStore : public JXPSFStore
{
public:
    enum Operation {
        GetFlashInfo,
        OpenPSF,
        LoadPSFDistHeaderFrame,
        LoadPSFRouteFrame,
        LoadPSFTrackFrame,
        LoadPSFWorkoutFrame,
        LoadPSFPOIFrame,
        LoadPSFSensorLogFrame,
        LoadPSFWorkoutLogFrame,
        LoadPSFUserInfoLogFrame,
        LoadFlashInfoFrame,
        LoadProfileFrame,
        Load,
        Save,
        SaveToFile,
        LoadFromFile,
        OperationCount
    };

    static constexpr int ImageSize = 0x200000;

    JXMemoryPSFStore();

    // The image keeps its address for the store's life: replacing its bytes copies into it.
    char* bytes() { return m_image.data(); }
    QByteArray image() const { return QByteArray(m_image.data(), ImageSize); }
    // A shorter image leaves the rest as it was.
    void setImage(const QByteArray& image);

    // While failing, every operation but getFlashInfo returns false and hands out nothing.
    void setFailing(bool failing) { m_failing = failing; }
    int calls(Operation operation) const { return m_calls[size_t(operation)]; }
    void resetCalls() { m_calls.fill(0); }

    // Not owned; what getFlashInfo returns.
    void setFlashInfo(JXExtFlashInfo_2M* info) { m_flashInfo = info; }

    JXExtFlashInfo_2M* getFlashInfo() override;
    [[nodiscard]] bool openPSF(char** base) override;
    [[nodiscard]] bool loadPSFDistHeaderFrame() override;
    [[nodiscard]] bool loadPSFRouteFrame() override;
    [[nodiscard]] bool loadPSFTrackFrame() override;
    [[nodiscard]] bool loadPSFWorkoutFrame() override;
    [[nodiscard]] bool loadPSFPOIFrame() override;
    [[nodiscard]] bool loadPSFSensorLogFrame() override;
    [[nodiscard]] bool loadPSFWorkoutLogFrame() override;
    [[nodiscard]] bool loadPSFUserInfoLogFrame() override;
    [[nodiscard]] bool loadFlashInfoFrame(char** area) override;
    [[nodiscard]] bool loadProfileFrame(char** profile) override;
    [[nodiscard]] bool load() override;
    [[nodiscard]] bool save() override;
    [[nodiscard]] bool saveToFile(QString path) override;
    [[nodiscard]] bool loadFromFile(QString path) override;

private:
    bool count(Operation operation);

    std::vector<char> m_image;
    bool m_failing = false;
    std::array<int, OperationCount> m_calls{};
    JXExtFlashInfo_2M* m_flashInfo = nullptr;
};

#endif
