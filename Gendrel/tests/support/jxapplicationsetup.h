#ifndef JXAPPLICATIONSETUP_H
#define JXAPPLICATIONSETUP_H

#include <QtTest>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JX_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(JX_LEAK_CHECKED)
#define JX_LEAK_CHECKED 1
#endif
#ifdef JX_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

// Qt 5.15's offscreen platform never frees what it makes for its screen, and makes all of it on the main thread
// while the application object is made. The leak check passes over what this thread allocates from the making of
// this object until done(), and over nothing else: no leak of ours can hide behind Qt's. Naming Qt's frames in a
// suppression instead needed whole allocation stacks, and the slow unwinding of every allocation took most of a
// window test's time under the sanitizers.
class JXApplicationSetUp
{
public:
    JXApplicationSetUp()
    {
#ifdef JX_LEAK_CHECKED
        __lsan_disable();
#endif
    }
    ~JXApplicationSetUp() { done(); }
    JXApplicationSetUp(const JXApplicationSetUp&) = delete;
    JXApplicationSetUp& operator=(const JXApplicationSetUp&) = delete;

    // The application is made: what this thread allocates from now on is checked again.
    void done()
    {
        if (m_done)
            return;
        m_done = true;
#ifdef JX_LEAK_CHECKED
        __lsan_enable();
#endif
    }

private:
    bool m_done = false;
};

// QTEST_MAIN, the application made as above.
#ifdef QT_WIDGETS_LIB
#define JX_TEST_APPLICATION QApplication
#else
#define JX_TEST_APPLICATION QGuiApplication
#endif
#define JX_OFFSCREEN_TEST_MAIN(TestObject)                                                                           \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        JXApplicationSetUp setUp;                                                                                      \
        JX_TEST_APPLICATION app(argc, argv);                                                                           \
        setUp.done();                                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

#endif
