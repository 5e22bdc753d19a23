# Writes OUTPUT: a C++ file defining tray_icon_png() with the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Generated from assets/icon.png.\n#include \"tray/tray_icon.h\"\nnamespace ostrel {\n"
  "namespace { const unsigned char kTrayIconPng[] = {${bytes}}; }\n"
  "std::span<const unsigned char> tray_icon_png() { return kTrayIconPng; }\n}  // namespace ostrel\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
