# After the framework's helper has written the LV2 bundle's description, our edit completes it
# (Lv2DescriptionEdit.cmake says what and why). POST_BUILD commands run in the order they are
# added, so this one runs after the helper that juce_add_plugin registered.
add_custom_command(TARGET PlumoraReverbVode_LV2 POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DTTL=${PLUMORA_LV2_BUNDLE}/dsp.ttl
          -DDESCRIPTION=${PROJECT_SOURCE_DIR}/plugin/CompiledDocumentTexts.cpp -DBYPASS=Bypass
          -P ${CMAKE_CURRENT_LIST_DIR}/Lv2DescriptionEdit.cmake
  VERBATIM)
# A change of the edit or of the patch description relinks the binary, which runs both again.
set_property(TARGET PlumoraReverbVode_LV2 APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/Lv2DescriptionEdit.cmake ${PROJECT_SOURCE_DIR}/plugin/CompiledDocumentTexts.cpp)
