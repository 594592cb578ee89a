# Form texts compiled into a program.
#
#   qor_embed_form(<target> <file> <name>)
#
# At build time turns <file> (a form text, relative to the calling folder or absolute) into a
# generated .cpp that holds its bytes and registers them under <name> at start-up, so that
# FindFormResource(<name>) and ReadComponentResource(instance, <name>) find it (Filer.h). The
# .cpp joins <target>'s sources; <target> must link the `platform` library. Use an executable
# target: a static library would let the linker drop the registration.
#
# The same file runs in script mode (cmake -P) to generate the .cpp.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QOR_FORM_OUTPUT)
  file(READ "${QOR_FORM_FILE}" form_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," form_bytes "${form_hex}")
  # 24 bytes a line keep the generated file readable.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " form_bytes "${form_bytes}")
  file(WRITE "${QOR_FORM_OUTPUT}.tmp"
"// Generated from ${QOR_FORM_FILE}; do not edit.
#include <string_view>

#include \"Filer.h\"

namespace {

// The form text and a terminating zero, so that the array is never empty.
const unsigned char kFormText[] = {
    ${form_bytes}0x00};

const bool kFormRegistered = RegisterFormResource(
    \"${QOR_FORM_NAME}\", std::string_view(reinterpret_cast<const char*>(kFormText), sizeof kFormText - 1));

}  // namespace
")
  file(COPY_FILE "${QOR_FORM_OUTPUT}.tmp" "${QOR_FORM_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${QOR_FORM_OUTPUT}.tmp")
  return()
endif()

set(QOR_EMBED_FORM_SCRIPT ${CMAKE_CURRENT_LIST_FILE} CACHE INTERNAL "Generator of embedded form texts")

function(qor_embed_form target file name)
  get_filename_component(form_file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "${target}_${name}" generated_name)
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/embedded_forms/${generated_name}.cpp")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND ${CMAKE_COMMAND} -DQOR_FORM_FILE=${form_file} -DQOR_FORM_NAME=${name}
            -DQOR_FORM_OUTPUT=${generated} -P ${QOR_EMBED_FORM_SCRIPT}
    DEPENDS "${form_file}" "${QOR_EMBED_FORM_SCRIPT}"
    COMMENT "Embedding form ${name} from ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${generated}")
endfunction()
