# Run by the build (cmake -DTEXT=<file> -DWINDOWS_TEXT=<file> -P this file): writes TEXT as
# Windows text, its line ends CR LF.
file(READ "${TEXT}" text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${WINDOWS_TEXT}" "${text}")
