// SDL's video start on X11 opens a D-Bus connection (for input methods) whose buffers the
// D-Bus library keeps until its own shutdown, which SDL leaves to the program. The window test
// starts SDL's video once; the leak checker is told that this one library's blocks are kept.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
