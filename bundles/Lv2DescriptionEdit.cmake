# Completes the LV2 description the framework writes (dsp.ttl), in place, with what hosts need
# and its generator cannot say:
#   - the plug-in class lv2:ReverbPlugin (hosts file the plug-in under it), and doap:Project,
#     the class of what carries the maintainer and release the generator writes;
#   - no maintainer homepage or mailbox: the generator writes empty IRIs, which readers resolve
#     to the description file's own path;
#   - a unit for every parameter whose patch parameter has one (%, dB, degrees, ms, Hz);
#   - every parameter with named values as an enumeration of its plain values and their names;
#   - the parameter the host's lv2:enabled port drives (BYPASS) no longer published as a
#     property: the framework's wrapper overwrites it from that port every block, so a second
#     Bypass control in the host could never do anything.
# Parameters are matched through their IRIs, which carry the 65599 hash of the patch identifier.
#
#   cmake -DTTL=<bundle>/dsp.ttl -DDESCRIPTION=<plugin/CompiledDocumentTexts.cpp> -DBYPASS=<id>
#         -P Lv2DescriptionEdit.cmake
#
# Every edit must find the text it expects exactly where the generator puts it; anything else
# fails the build, so a change of the generator cannot go by unnoticed. Running it on an edited
# file changes nothing.

cmake_minimum_required(VERSION 3.20)

foreach(variable IN ITEMS TTL DESCRIPTION BYPASS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "Lv2DescriptionEdit: ${variable} is not set")
  endif()
endforeach()

file(READ "${TTL}" ttl)
set(original "${ttl}")
if(ttl MATCHES "lv2:ReverbPlugin")
  return() # edited already
endif()

# --- The patch parameters from the description compiled into the plug-in.
file(READ "${DESCRIPTION}" source)
set(opening "patcherDescriptionText = R\"json(")
string(FIND "${source}" "${opening}" open)
if(open LESS 0)
  message(FATAL_ERROR "Lv2DescriptionEdit: no patch description in ${DESCRIPTION}")
endif()
string(LENGTH "${opening}" opening_length)
math(EXPR open "${open} + ${opening_length}")
string(SUBSTRING "${source}" ${open} -1 source)
string(FIND "${source}" ")json\"" close)
string(SUBSTRING "${source}" 0 ${close} description)

# The identifier's hash as the framework's parameter IRI shows it: "hashed_0x" and 8 hex digits.
function(parameter_iri identifier out)
  set(hash 0)
  string(HEX "${identifier}" bytes)
  string(LENGTH "${bytes}" length)
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${bytes}" ${at} 2 byte)
    math(EXPR code "0x${byte}")
    if(code GREATER 127) # a char is signed
      math(EXPR code "${code} - 256")
    endif()
    math(EXPR hash "(${hash} * 65599 + ${code}) & 0xFFFFFFFF")
    math(EXPR at "${at} + 2")
  endwhile()
  math(EXPR hex "${hash}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(TOLOWER "${hex}" hex)
  string(LENGTH "${hex}" digits)
  while(digits LESS 8)
    string(PREPEND hex "0")
    math(EXPR digits "${digits} + 1")
  endwhile()
  set(${out} "hashed_0x${hex}" PARENT_SCOPE)
endfunction()

function(replace_once text from to out)
  string(FIND "${text}" "${from}" first)
  string(FIND "${text}" "${from}" last REVERSE)
  if(first LESS 0 OR NOT first EQUAL last)
    string(REPLACE "\n" "\\n" shown "${from}")
    message(FATAL_ERROR "Lv2DescriptionEdit: expected \"${shown}\" exactly once in ${TTL}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# --- The plug-in: its class and its maintainer.
replace_once("${ttl}" "\n\ta lv2:Plugin ;\n" "\n\ta lv2:Plugin , lv2:ReverbPlugin , doap:Project ;\n" ttl)
replace_once("${ttl}" "\t\tfoaf:homepage <> ;\n" "" ttl)
replace_once("${ttl}" "\t\tfoaf:mbox <> ;\n" "" ttl)

# --- The parameters.
# The LV2 unit of a patch parameter's unit text ("" when it has none).
function(lv2_unit text out)
  if(text STREQUAL "")
    set(unit "")
  elseif(text STREQUAL "%")
    set(unit "units:pc")
  elseif(text STREQUAL "dB")
    set(unit "units:db")
  elseif(text STREQUAL "&deg;" OR text STREQUAL "°")
    set(unit "units:degree")
  elseif(text STREQUAL "ms")
    set(unit "units:ms")
  elseif(text STREQUAL "Hz")
    set(unit "units:hz")
  else()
    message(FATAL_ERROR "Lv2DescriptionEdit: no LV2 unit for \"${text}\"")
  endif()
  set(${out} "${unit}" PARENT_SCOPE)
endfunction()

set(published 0)
string(JSON count LENGTH "${description}" parameters)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON identifier GET "${description}" parameters ${index} paramId)
  parameter_iri("${identifier}" iri)
  set(head "plug:${iri}\n\ta lv2:Parameter ;\n")
  string(FIND "${ttl}" "${head}" at)
  if(at LESS 0)
    continue() # not published to the host
  endif()
  math(EXPR published "${published} + 1")

  if(identifier STREQUAL BYPASS)
    string(SUBSTRING "${ttl}" ${at} -1 rest)
    string(FIND "${rest}" " .\n\n" end)
    math(EXPR end "${end} + 4")
    string(SUBSTRING "${rest}" 0 ${end} block)
    replace_once("${ttl}" "${block}" "" ttl)
    # Once in patch:writable and once in patch:readable, after other entries or before them.
    string(REPLACE " ,\n\t\tplug:${iri}" "" ttl "${ttl}")
    string(REPLACE "\n\t\tplug:${iri} ," "" ttl "${ttl}")
    if(ttl MATCHES "plug:${iri}")
      message(FATAL_ERROR "Lv2DescriptionEdit: ${BYPASS} is still listed in ${TTL}")
    endif()
    set(bypass_found TRUE)
    continue()
  endif()

  set(extra "")
  string(JSON unit_text GET "${description}" parameters ${index} unit)
  lv2_unit("${unit_text}" unit)
  if(NOT unit STREQUAL "")
    string(APPEND extra "\tunits:unit ${unit} ;\n")
  endif()

  string(JSON names LENGTH "${description}" parameters ${index} enumValues)
  if(names GREATER 0)
    string(JSON minimum GET "${description}" parameters ${index} minimum)
    # The LV2 schema gives lv2:portProperty the domain lv2:Port, yet hosts read lv2:enumeration
    # on parameters too (the framework's generator writes it there for its discrete ones): it
    # is what makes them offer a choice of the named values rather than a slider.
    string(APPEND extra "\tlv2:portProperty lv2:enumeration ;\n\tlv2:scalePoint ")
    math(EXPR last_name "${names} - 1")
    foreach(k RANGE ${last_name})
      string(JSON name GET "${description}" parameters ${index} enumValues ${k})
      math(EXPR value "${minimum} + ${k}")
      if(k GREATER 0)
        string(APPEND extra " , ")
      endif()
      string(APPEND extra "[\n\t\trdfs:label \"${name}\" ;\n\t\trdf:value ${value}\n\t]")
    endforeach()
    string(APPEND extra " ;\n")
  endif()

  if(NOT extra STREQUAL "")
    replace_once("${ttl}" "${head}" "${head}${extra}" ttl)
  endif()
endforeach()

if(NOT bypass_found)
  message(FATAL_ERROR "Lv2DescriptionEdit: the bypass parameter ${BYPASS} is not in ${TTL}")
endif()
if(published EQUAL 0)
  message(FATAL_ERROR "Lv2DescriptionEdit: no parameter of the patch description is in ${TTL}")
endif()

file(WRITE "${TTL}" "${ttl}")
