/*
 * Reads and clears the user-info log table of a flash image. The constructor takes the table's
 * offset from the frame's first word and bounds the table within the image. loadUserInfoLog finds
 * a route's record in that table and gives it to the route. The erase methods fill the table with
 * 0xFF and reset the flash header's end and room-left words.
 */
#include "psf/gen2/jxpsfuserinfologframe_1_5.h"

#include <cstring>

#include "jxlog.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsfroute_1_5.h"
#include "psf/gen2/jxpsfuserinfolog_1_5.h"

using namespace JXPSFBytes;

JXPSFUserInfoLogFrame_1_5::JXPSFUserInfoLogFrame_1_5(char* frame, const JXExtFlashInfo_2M* info, const char* imageEnd)
    : m_data(frame)
{
    // An offset or layout that puts the table outside its area leaves m_table empty; later calls
    // test isEmpty() or a null from at().
    m_table = JXPSFArea::table(JXPSFTable::UserInfoLog, frame, HeadSize, getLogOffset(), info, imageEnd);
}

unsigned int JXPSFUserInfoLogFrame_1_5::getLogOffset() const
{
    return u32(m_data);
}

void JXPSFUserInfoLogFrame_1_5::loadUserInfoLog(JXPSFRoute_1_5* route)
{
    if (!route)
        return;
    char* record = m_table.at(route->getUsrInfoOffset(), JXPSFUserInfoLog_1_5::HeadSize);
    if (!record) {
        JX_WARNING << "user-info offset" << route->getUsrInfoOffset() << "lies outside the user-info table";
        return;
    }
    // Bounded by the table's end, so a record running past it is reported incomplete.
    auto* log = new JXPSFUserInfoLog_1_5(record, m_table.end());
    if (!log->isComplete()) {
        delete log;
        return;
    }
    // The route gets the log only when it is complete; otherwise it was deleted above.
    route->setUserInfoLog(log);
}

void JXPSFUserInfoLogFrame_1_5::eraseUserInfoLogTable(JXExtFlashInfo_2M* info)
{
    static_cast<void>(tryEraseUserInfoLogTable(info)); // the void form reports nothing; the warning is logged
}

bool JXPSFUserInfoLogFrame_1_5::tryEraseUserInfoLogTable(JXExtFlashInfo_2M* info)
{
    // Without a table in its area nothing is erased, and the flash header keeps saying what the area holds.
    if (!info || m_table.isEmpty()) {
        JX_WARNING << "no user-info table to erase";
        return false;
    }
    memset(m_table.begin(), 0xFF, m_table.size());
    char* header = info->getFlashHeader();
    if (!header) {
        JX_WARNING << "user-info table erased without a flash header to record it";
        return false;
    }
    // End set back to start marks the table empty, and room left returns to the full size from the
    // flash definition.
    setU32(header + JXExtFlashInfo_2M::UserInfoLogTableEnd, u32(header + JXExtFlashInfo_2M::UserInfoLogTableStart));
    setU32(header + JXExtFlashInfo_2M::UserInfoLogRoomLeft, info->getFlashDef()[JXExtFlashInfo_2M::UserInfoLogTableSize]);
    return true;
}
