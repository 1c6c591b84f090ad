# Writes a C++ source that holds binary files' bytes, for the Z80 code that the build assembles
# and the ROM it fetches:
#   cmake -DINPUTS=a.bin,b.bin -DNAMES=a,b -DHEADER=tape/code.h -DOUTPUT=code.cpp -P embed_bytes.cmake
# For each file it defines `const std::uint8_t NAME[]` and `const std::size_t NAME_length`, as
# HEADER, which it includes, declares them. With -DLENGTH=N every file must be N bytes long.
string(REPLACE "," ";" inputs "${INPUTS}")
string(REPLACE "," ";" names "${NAMES}")
set(source "// Made by the build from binary files; not to be edited.\n#include \"${HEADER}\"\n")
foreach(input name IN ZIP_LISTS inputs names)
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR count "${digits} / 2")
  if(count EQUAL 0)
    message(FATAL_ERROR "${input} is empty")
  endif()
  if(LENGTH AND NOT count EQUAL LENGTH)
    message(FATAL_ERROR "${input} is ${count} bytes long, not ${LENGTH}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
  string(REGEX REPLACE "((0x.., ){12})" "\\1\n    " bytes "${bytes}")
  string(APPEND source "\nconst std::uint8_t ${name}[] = {\n    ${bytes}};\n"
    "const std::size_t ${name}_length = ${count};\n")
endforeach()
file(WRITE ${OUTPUT} "${source}")
