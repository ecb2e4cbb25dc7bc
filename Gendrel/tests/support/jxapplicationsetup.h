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
// while the application object is made, before Qt calls its start-up routines. The leak check passes over what this
// thread allocates from the making of this object until then (or done(), whichever comes first), and over nothing
// else: no leak of ours can hide behind Qt's, not even one in the constructor of an application class of ours, which
// runs after. Naming Qt's frames in a suppression instead needed whole allocation stacks, and the slow unwinding of
// every allocation took most of a window test's time under the sanitizers.
class JXApplicationSetUp
{
public:
    JXApplicationSetUp()
    {
#ifdef JX_LEAK_CHECKED
        if (s_paused)
            return;
        s_paused = true;
        __lsan_disable();
        // Called at once where an application is made already.
        qAddPreRoutine(&JXApplicationSetUp::resume);
#endif
    }
    ~JXApplicationSetUp() { done(); }
    JXApplicationSetUp(const JXApplicationSetUp&) = delete;
    JXApplicationSetUp& operator=(const JXApplicationSetUp&) = delete;

    // The application is made: what this thread allocates from now on is checked again.
    void done() { resume(); }

private:
    static void resume()
    {
#ifdef JX_LEAK_CHECKED
        if (!s_paused)
            return;
        s_paused = false;
        __lsan_enable();
#endif
    }

    static inline bool s_paused = false;
};

// QTEST_MAIN, the application made as above (of the class given, or the one QTEST_MAIN makes).
#ifdef QT_WIDGETS_LIB
#define JX_TEST_APPLICATION QApplication
#else
#define JX_TEST_APPLICATION QGuiApplication
#endif
#define JX_OFFSCREEN_TEST_MAIN_WITH(TestObject, Application)                                                           \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        JXApplicationSetUp setUp;                                                                                      \
        Application app(argc, argv);                                                                                   \
        setUp.done();                                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
#define JX_OFFSCREEN_TEST_MAIN(TestObject) JX_OFFSCREEN_TEST_MAIN_WITH(TestObject, JX_TEST_APPLICATION)

#endif
