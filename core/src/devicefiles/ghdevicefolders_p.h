#ifndef GHDEVICEFOLDERS_P_H
#define GHDEVICEFOLDERS_P_H

// What GHDeviceFolders lets a test stand in for.

namespace GHDeviceFoldersIo {

// Every flush of a file or folder that GHDeviceFolders::writeFile makes goes through here. A test stands in for a
// device that does not take a copy whole with setFlushCall (null: the system's own again); a call returns 0 or -1
// with errno set, as fsync does.
using FlushCall = int (*)(int fd);
[[nodiscard]] int flush(int fd);
void setFlushCall(FlushCall call);

} // namespace GHDeviceFoldersIo

#endif
