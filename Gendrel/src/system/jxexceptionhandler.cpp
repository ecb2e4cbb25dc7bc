/*
 * Forwards running a task under fault handling, and the question of which fault signal is used, to
 * a JXMacExceptionHandler created at construction.
 */
#include "system/jxexceptionhandler.h"

#include "system/jxmacexceptionhandler.h"

JXExceptionHandler::JXExceptionHandler() : m_handler(new JXMacExceptionHandler) {}

JXExceptionHandler::~JXExceptionHandler() = default;

bool JXExceptionHandler::run(JXExceptionTask* task)
{
    return m_handler->run(task);
}

int JXExceptionHandler::faultSignal()
{
    return JXMacExceptionHandler::faultSignal();
}
