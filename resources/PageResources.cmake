# The editor page's files, compiled in under their resource names (included by CMakeLists.txt).
#
# The page is served by the last path component alone, so each of these file names must occur
# once below editor/web. A name not written yet is left out and the build goes on; the test
# test_editor_services lists which ones are missing.

set(page_dir ${PROJECT_SOURCE_DIR}/editor/web)
set(page_file_names
  # page and framework scripts
  Plumora.html load.js main-vode.js Plumora.js PlumoraLayout-vode.js Orvale.js Plugin.js UI.js
  utils.js ItemCollection.js JuceParam.js OrvaleElement.js OrvaleLayout.js OrvaleHeader.js
  OrvaleDialog.js OrvaleRotary.js OrvaleButton.js OrvaleRadioGroup.js OrvaleRotaryStyleDefault.js
  OrvaleRotaryStyleCompass.js OrvaleRotaryStyleEQ.js OrvaleRotaryStyleQuenlo.js
  OrvaleRadioStyleDefault.js OrvaleRadioStyleQuenlo.js OrvaleRadioStyleBrastow.js
  # style sheets
  Plumora.css Plumora.css.map Orvale.css Orvale.css.map
  # the web bridge's page side
  index.js check_native_interop.js
  # fonts and images
  Coolvetica.woff EXEPixelPerfectEdited.woff2
  tarnwick.svg logo.svg copy.svg folder.svg reload.svg save.svg next.svg previous.svg trash.svg
  resizer-nw-se.svg stainless_steel.jpg noise.jpg)
# Built from npm packages, never taken from the source tree.
set(page_third_party_names lit.min.js stackBlur.js)

file(GLOB_RECURSE page_tree_files CONFIGURE_DEPENDS ${page_dir}/*)
list(SORT page_tree_files)
set(page_missing "")
foreach(name IN LISTS page_file_names page_third_party_names)
  set(found "")
  foreach(candidate IN LISTS page_tree_files)
    get_filename_component(candidate_name "${candidate}" NAME)
    if(candidate_name STREQUAL name)
      list(APPEND found "${candidate}")
    endif()
  endforeach()
  if(name IN_LIST page_third_party_names)
    if(found)
      message(WARNING "${found}: a copy of a third-party module in the page tree is ignored; "
                      "it is built from its npm package (tools/web/build-third-party.mjs)")
    endif()
    continue()
  endif()
  list(LENGTH found count)
  if(count EQUAL 0)
    list(APPEND page_missing ${name})
  else()
    list(GET found 0 file)
    if(count GREATER 1)
      message(WARNING "Page file ${name} exists ${count} times below editor/web; embedding ${file}")
    endif()
    plumora_add_resource("${file}")
  endif()
endforeach()
if(page_missing)
  message(STATUS "Page files not written yet (not compiled in): ${page_missing}")
endif()

# The third-party modules, built by esbuild from the packages package-lock.json pins.
find_program(PLUMORA_NODE node)
set(third_party_dir ${CMAKE_CURRENT_BINARY_DIR}/page-third-party)
if(PLUMORA_NODE AND EXISTS ${PROJECT_SOURCE_DIR}/node_modules/esbuild)
  set(third_party_files "")
  foreach(name IN LISTS page_third_party_names)
    list(APPEND third_party_files ${third_party_dir}/${name})
    plumora_add_resource("${third_party_dir}/${name}")
  endforeach()
  add_custom_command(
    OUTPUT ${third_party_files}
    COMMAND ${PLUMORA_NODE} ${PROJECT_SOURCE_DIR}/tools/web/build-third-party.mjs ${third_party_dir} ${page_dir}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/web/build-third-party.mjs ${PROJECT_SOURCE_DIR}/package-lock.json
            ${page_tree_files}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Building the page's third-party modules (Lit, StackBlur) and checking the page's imports of them"
    VERBATIM)
  add_custom_target(plumora_page_third_party DEPENDS ${third_party_files})
  set(PLUMORA_PAGE_THIRD_PARTY_BUILT ON)
else()
  message(WARNING "Node.js or the npm packages are missing (run scripts/bootstrap): the page's "
                  "third-party modules are not built and not compiled in")
  add_custom_target(plumora_page_third_party)
  set(PLUMORA_PAGE_THIRD_PARTY_BUILT OFF)
endif()
set(PLUMORA_PAGE_THIRD_PARTY_BUILT ${PLUMORA_PAGE_THIRD_PARTY_BUILT} PARENT_SCOPE)
set(PLUMORA_PAGE_THIRD_PARTY_DIR ${third_party_dir} PARENT_SCOPE)
