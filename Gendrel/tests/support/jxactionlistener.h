#ifndef JXACTIONLISTENER_H
#define JXACTIONLISTENER_H

#include <QVector>

#include "device/jxdevicemanager.h"

// Notes the action-done events the device manager sends, in order.
class JXActionListener : public JXDeviceManagerListener
{
public:
    QVector<int> actions;
    void onDeviceConnected(JXClient*) override {}
    void onDeviceDisconnected(JXClient*) override {}
    void onDeviceEjected(JXClient*) override {}
    void onDeviceActionDone(JXClient*, int action) override { actions << action; }
};

#endif
