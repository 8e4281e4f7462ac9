# The program's identity and version, read once here; everything else takes
# them from the generated lark/build_info.h (C++) or from package.json (the
# document's build and the development host read the same version there).

file(READ "${CMAKE_SOURCE_DIR}/package.json" lark_package_json)
string(JSON LARK_VERSION GET "${lark_package_json}" version)
if(NOT LARK_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "package.json's version \"${LARK_VERSION}\" is not MAJOR.MINOR.PATCH")
endif()

set(LARK_PRODUCT_NAME "Lark")
set(LARK_IDENTIFIER "io.fernwick.windows")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/package.json")
