# JUCE from Debian's juce-modules-source, compiled once into a static library of its own.
# Its sources build without our warning flags, and its headers reach our targets as system
# headers, so our warnings stay about our code. The web view and the plug-in format wrappers
# are not taken from JUCE: the editor's page host and the host-facing layer are our own.
find_package(JUCE CONFIG REQUIRED)
find_package(CURL REQUIRED)
# Debian's JUCE uses the system's image libraries instead of its bundled copies.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

add_library(plumora_juce STATIC)
target_link_libraries(plumora_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_processors
  PUBLIC
    CURL::libcurl PNG::PNG JPEG::JPEG Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(plumora_juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_DARK_SPLASH_SCREEN=1
  JUCE_REPORT_APP_USAGE=0
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_PLUGINHOST_AU=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_compile_options(plumora_juce PRIVATE -w)
# Consumers see what the JUCE targets gave this library, with the headers marked as system ones.
target_include_directories(plumora_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:plumora_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(plumora_juce INTERFACE
  $<TARGET_PROPERTY:plumora_juce,COMPILE_DEFINITIONS>)
