# The help pages: the packer is built for the host and run at build time on
# the plain page texts of docs/pages, generating the stored page table that
# vornik_core compiles.

add_executable(bpe_pack tools/bpe_pack.cpp src/run/help_pack.cpp src/run/help_expand.cpp)
target_include_directories(bpe_pack PRIVATE ${CMAKE_SOURCE_DIR}/src)

set(VORNIK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VORNIK_PAGE_LIST ${CMAKE_SOURCE_DIR}/docs/pages/pages.list)
file(GLOB VORNIK_PAGE_TEXTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/pages/*.txt)

add_custom_command(
  OUTPUT ${VORNIK_GENERATED_DIR}/help_pages.cpp ${VORNIK_GENERATED_DIR}/help_page_texts.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORNIK_GENERATED_DIR}
  COMMAND bpe_pack ${VORNIK_PAGE_LIST} ${VORNIK_GENERATED_DIR}/help_pages.cpp
          ${VORNIK_GENERATED_DIR}/help_page_texts.inc
  DEPENDS bpe_pack ${VORNIK_PAGE_LIST} ${VORNIK_PAGE_TEXTS}
  COMMENT "Packing the help pages"
  VERBATIM)
target_sources(vornik_core PRIVATE ${VORNIK_GENERATED_DIR}/help_pages.cpp)
# The tests include the plain texts; building vornik_core generates them.
add_custom_target(vornik_help_pages DEPENDS ${VORNIK_GENERATED_DIR}/help_pages.cpp
                                           ${VORNIK_GENERATED_DIR}/help_page_texts.inc)
add_dependencies(vornik_core vornik_help_pages)

# The run tests include the generated page texts; make sure they exist before
# those tests compile, whatever the generator (unit_run is defined later).
function(vornik_help_test_dependencies)
  if(TARGET unit_run)
    add_dependencies(unit_run vornik_help_pages)
  endif()
endfunction()
cmake_language(DEFER CALL vornik_help_test_dependencies)
