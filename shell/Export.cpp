// The shared library's own translation unit: the export itself lives in the
// core library and is pulled in by the linker (see CMakeLists.txt).
