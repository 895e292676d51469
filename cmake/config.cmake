# Build-time configuration: the release endpoint, the help URL, the trusted roots and the pinned
# release keys, compiled into two small libraries. The shipped program links the production one;
# the development program (demo and tests) links the one that also trusts a throwaway CA made in
# the build folder and pins a release key made beside it.

set(KORVA_DEV_CA_DIR ${CMAKE_BINARY_DIR}/dev-ca)
if(NOT EXISTS ${KORVA_DEV_CA_DIR}/server.pem)
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/make-dev-ca.sh ${KORVA_DEV_CA_DIR}
    RESULT_VARIABLE dev_ca_result)
  if(NOT dev_ca_result EQUAL 0)
    message(FATAL_ERROR "could not make the development CA in ${KORVA_DEV_CA_DIR}")
  endif()
endif()

# The development release-signing key, made once like the CA.
if(NOT EXISTS ${KORVA_DEV_CA_DIR}/release-signing.pem OR
   NOT EXISTS ${KORVA_DEV_CA_DIR}/release-signing.pub.b64)
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/make-dev-release-key.sh ${KORVA_DEV_CA_DIR}
    RESULT_VARIABLE dev_key_result)
  if(NOT dev_key_result EQUAL 0)
    message(FATAL_ERROR "could not make the development release key in ${KORVA_DEV_CA_DIR}")
  endif()
endif()
file(READ ${KORVA_DEV_CA_DIR}/release-signing.pub.b64 KORVA_DEV_RELEASE_KEY)
string(STRIP "${KORVA_DEV_RELEASE_KEY}" KORVA_DEV_RELEASE_KEY)

# Every pinned key must be the base64 of 32 raw bytes: a list that does not parse must not build,
# since an empty one turns the signature check off.
foreach(key_list IN ITEMS KORVA_RELEASE_KEYS KORVA_DEV_RELEASE_KEY)
  string(REPLACE "," ";" keys "${${key_list}}")
  foreach(key IN LISTS keys)
    string(STRIP "${key}" key)
    string(LENGTH "${key}" key_length)
    if(NOT key_length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "${key_list}: \"${key}\" is not the base64 of a raw 32-byte Ed25519 public key")
    endif()
  endforeach()
endforeach()

# Turns files into a C++ source that defines their bytes, one after the other, as an array and its
# size in the namespace given.
function(korva_embed_file output namespace symbol)
  set(contents "")
  foreach(input IN LISTS ARGN)
    file(READ ${input} part HEX)
    string(APPEND contents ${part})
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  endforeach()
  string(LENGTH "${contents}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${contents}")
  file(CONFIGURE OUTPUT ${output} CONTENT
"#include <cstddef>\nnamespace ${namespace} {\nextern const unsigned char ${symbol}[];\nextern const std::size_t ${symbol}_size;\nconst unsigned char ${symbol}[] = {${bytes}0};\nconst std::size_t ${symbol}_size = ${size};\n}\n")
endfunction()

set(gen ${CMAKE_BINARY_DIR}/generated)
korva_embed_file(${gen}/roots_production.cpp config trusted_roots ${KORVA_CA_BUNDLE})
korva_embed_file(${gen}/roots_development.cpp config trusted_roots ${KORVA_CA_BUNDLE}
                 ${KORVA_DEV_CA_DIR}/ca.pem)

add_library(korva_config_production STATIC src/config.cpp ${gen}/roots_production.cpp)
target_link_libraries(korva_config_production PUBLIC korva_engine)
target_compile_definitions(korva_config_production PRIVATE
  KORVA_RELEASE_BASE_URL="${KORVA_RELEASE_BASE_URL}" KORVA_HELP_URL="${KORVA_HELP_URL}"
  KORVA_RELEASE_KEYS="${KORVA_RELEASE_KEYS}")

add_library(korva_config_development STATIC src/config.cpp ${gen}/roots_development.cpp)
target_link_libraries(korva_config_development PUBLIC korva_engine)
target_compile_definitions(korva_config_development PRIVATE
  KORVA_RELEASE_BASE_URL="${KORVA_DEV_RELEASE_BASE_URL}" KORVA_HELP_URL="${KORVA_HELP_URL}"
  KORVA_RELEASE_KEYS="${KORVA_DEV_RELEASE_KEY}" KORVA_DEVELOPMENT_BUILD=1)
