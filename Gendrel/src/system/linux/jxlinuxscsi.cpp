/*
 * Sends raw SCSI commands to one device node through the kernel's SG_IO ioctl. open() must succeed
 * before execute(): it opens the node, checks the opened node's kind and, when one was given, its
 * device number, and asks the sg driver for its version, keeping the descriptor only if every
 * check passes. execute() checks a command record, copies its bytes to the stack and builds one
 * sg_io_hdr request with a sense buffer and a fixed timeout. The descriptor is released by close()
 * or the destructor. ejectMedium builds a short-lived channel on a disk node for two commands.
 */
#include "jxlinuxscsi.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jxlog.h"

namespace {

// Handed to SG_IO as request.timeout, which the sg driver reads in milliseconds: 30 seconds per
// command.
const unsigned kCommandTimeoutMs = 30000;

} // namespace

JXLinuxScsiChannel::JXLinuxScsiChannel(const QString& nodePath, dev_t expectedDevice, bool blockDevice)
    : m_nodePath(nodePath), m_expectedDevice(expectedDevice), m_blockDevice(blockDevice)
{
}

JXLinuxScsiChannel::~JXLinuxScsiChannel()
{
    // -1 marks a channel that is not open, so a channel never opened, or already closed, closes
    // nothing here.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool JXLinuxScsiChannel::open()
{
    // A second open keeps the first descriptor instead of leaking another one.
    if (m_descriptor >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_nodePath);
    int descriptor = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A block node that refuses writing, because the medium is write-protected or the user may
    // only read it, is tried again read-only; a generic character node gets no second try.
    if (descriptor < 0 && m_blockDevice && (errno == EROFS || errno == EACCES))
        descriptor = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        JX_CRITICAL << "unable to open" << m_nodePath << ":" << std::strerror(errno);
        return false;
    }
    struct stat info;
    // fstat on the descriptor judges the node that was actually opened, whatever the path names by
    // now; an expectedDevice of 0, as ejectMedium passes, skips the device-number comparison.
    const bool rightKind = ::fstat(descriptor, &info) == 0 &&
                           (m_blockDevice ? S_ISBLK(info.st_mode) : S_ISCHR(info.st_mode)) &&
                           (m_expectedDevice == 0 || info.st_rdev == m_expectedDevice);
    int version = 0;
    // A node that does not answer SG_GET_VERSION_NUM, or answers with too low a version, is closed
    // again and refused.
    if (!rightKind || ::ioctl(descriptor, SG_GET_VERSION_NUM, &version) < 0 || version < 30000) {
        JX_CRITICAL << m_nodePath << "is not the expected SCSI device";
        ::close(descriptor);
        return false;
    }
    m_descriptor = descriptor;
    return true;
}

bool JXLinuxScsiChannel::close()
{
    if (m_descriptor < 0)
        return true;
    const int result = ::close(m_descriptor);
    m_descriptor = -1;
    if (result != 0) {
        JX_WARNING << "closing" << m_nodePath << ":" << std::strerror(errno);
        return false;
    }
    return true;
}

bool JXLinuxScsiChannel::execute(const JXScsiCommandRecord& record, JXScsiDirection direction, quint8* block)
{
    if (m_descriptor < 0) {
        JX_CRITICAL << "the channel to" << m_nodePath << "is not open";
        return false;
    }
    // Refuses a record with no command bytes or more than the buffer holds, with data longer than
    // one block, or that moves data without a block.
    if (record.commandLength == 0 || record.commandLength > JXScsiCommandRecord::MaxCommandLength ||
        record.dataLength > JXScsiCommandRecord::BlockSize || (direction != JXScsiDirection::None && !block)) {
        JX_CRITICAL << "malformed command record for" << m_nodePath;
        return false;
    }
    quint8 command[JXScsiCommandRecord::MaxCommandLength];
    // The whole buffer is copied, so cmdp points at stack storage that outlives the ioctl.
    std::memcpy(command, record.command, sizeof command);
    // Zeroed so that the sense key read after a failure comes only from what the driver wrote;
    // sb_len_wr says how many bytes that is.
    quint8 sense[32] = {};

    sg_io_hdr_t request;
    std::memset(&request, 0, sizeof request);
    request.interface_id = 'S';
    request.cmd_len = static_cast<unsigned char>(record.commandLength);
    request.cmdp = command;
    request.mx_sb_len = sizeof sense;
    request.sbp = sense;
    request.timeout = kCommandTimeoutMs;
    // A dataLength of 0 becomes a transfer without data even when a direction was given, so the
    // driver is never handed an empty buffer.
    if (direction == JXScsiDirection::None || record.dataLength == 0) {
        request.dxfer_direction = SG_DXFER_NONE;
    } else {
        request.dxfer_direction = direction == JXScsiDirection::ToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        request.dxfer_len = record.dataLength;
        request.dxferp = block;
    }
    // A failing ioctl means the request never ran; a command that the device rejected comes back
    // through info instead.
    if (::ioctl(m_descriptor, SG_IO, &request) < 0) {
        JX_CRITICAL << "SG_IO on" << m_nodePath << "failed:" << std::strerror(errno);
        return false;
    }
    // Any SCSI status, host or driver error clears the ok flag of info; the sense key is logged
    // only when the driver wrote at least three sense bytes.
    if ((request.info & SG_INFO_OK_MASK) != SG_INFO_OK) {
        JX_CRITICAL << "SCSI command" << Qt::hex << record.command[0] << "on" << m_nodePath << "failed: status"
                    << request.status << "host" << request.host_status << "driver" << request.driver_status
                    << "sense key" << (request.sb_len_wr > 2 ? (sense[2] & 0x0f) : 0);
        return false;
    }
    return true;
}

bool JXLinuxScsiChannel::ejectMedium(const QString& diskNodePath)
{
    // Device number 0 and a block node: the disk is opened by its name alone, read-only if writing
    // is refused.
    JXLinuxScsiChannel channel(diskNodePath, 0, true);
    if (!channel.open())
        return false;
    static const quint8 allowRemoval[6] = {0x1e, 0, 0, 0, 0, 0};
    static const quint8 startStopEject[6] = {0x1b, 0, 0, 0, 0x02, 0};
    JXScsiCommandRecord record;
    // Many sticks know no medium lock and refuse the first command; the eject
    // itself decides.
    if (record.set(allowRemoval, sizeof allowRemoval, 0))
        static_cast<void>(channel.execute(record, JXScsiDirection::None, nullptr));
    // Only the eject's answer decides the result; the first command's answer is dropped.
    const bool ok =
        record.set(startStopEject, sizeof startStopEject, 0) && channel.execute(record, JXScsiDirection::None, nullptr);
    static_cast<void>(channel.close()); // the eject has answered; a close that fails changes nothing of it
    if (!ok)
        JX_CRITICAL << "unable to eject" << diskNodePath;
    return ok;
}
