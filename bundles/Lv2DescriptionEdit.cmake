# Completes the LV2 description the framework writes (dsp.ttl), in place, with what hosts need
# and its generator cannot say:
#   - the plug-in class lv2:ReverbPlugin (hosts file the plug-in under it), and doap:Project,
#     the class of what carries the maintainer and release the generator writes;
#   - no maintainer homepage or mailbox: the generator writes empty IRIs, which readers resolve
#     to the description file's own path;
#   - the host parameters as control input ports after the framework's ports, in the order the
#     generator lists them (the order of the processor's parameters, which the binary's entry
#     points follow, bundles/Lv2Entry.cpp), instead of properties: symbol the patch identifier,
#     name, default and range as the generator wrote them, a unit where the patch parameter has
#     one (%, dB, degrees, ms, Hz), and every parameter with named values an integer
#     enumeration of its plain values and their names;
#   - the parameter the host's lv2:enabled port drives (BYPASS) neither a port nor a property:
#     the framework's wrapper overwrites it from that port every block.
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

# One "predicate value ;" or "predicate value ." line of a block.
function(block_value block predicate out)
  if(NOT block MATCHES "\n\t${predicate} ([^\n]*) [;.]\n")
    message(FATAL_ERROR "Lv2DescriptionEdit: no ${predicate} in \"${block}\"")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The generator's list of writable parameters gives their order.
if(NOT ttl MATCHES "\tpatch:writable\n(\t\tplug:[^\n]*\n)+")
  message(FATAL_ERROR "Lv2DescriptionEdit: no patch:writable list in ${TTL}")
endif()
set(writable_list "${CMAKE_MATCH_0}")
string(REGEX MATCHALL "plug:hashed_0x[0-9a-f]+" order "${writable_list}")
replace_once("${ttl}" "${writable_list}" "" ttl)
if(NOT ttl MATCHES "\tpatch:readable\n(\t\tplug:[^\n]*\n)+")
  message(FATAL_ERROR "Lv2DescriptionEdit: no patch:readable list in ${TTL}")
endif()
replace_once("${ttl}" "${CMAKE_MATCH_0}" "" ttl)

# The patch identifier of every published IRI.
string(JSON count LENGTH "${description}" parameters)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON identifier GET "${description}" parameters ${index} paramId)
  parameter_iri("${identifier}" iri)
  set(index_of_${iri} ${index})
endforeach()

# The framework's ports end with the highest index it wrote; ours follow.
string(REGEX MATCHALL "lv2:index [0-9]+" indices "${ttl}")
set(port -1)
foreach(entry IN LISTS indices)
  string(REPLACE "lv2:index " "" number "${entry}")
  if(number GREATER port)
    set(port ${number})
  endif()
endforeach()
math(EXPR port "${port} + 1")

set(ports "")
foreach(name IN LISTS order)
  string(REPLACE "plug:" "" iri "${name}")
  if(NOT DEFINED index_of_${iri})
    message(FATAL_ERROR "Lv2DescriptionEdit: ${iri} is no parameter of the patch description")
  endif()
  set(index ${index_of_${iri}})
  string(JSON identifier GET "${description}" parameters ${index} paramId)

  string(FIND "${ttl}" "${name}\n\ta lv2:Parameter ;\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "Lv2DescriptionEdit: no description of ${name} in ${TTL}")
  endif()
  string(SUBSTRING "${ttl}" ${at} -1 rest)
  string(FIND "${rest}" " .\n\n" end)
  math(EXPR end "${end} + 4")
  string(SUBSTRING "${rest}" 0 ${end} block)
  replace_once("${ttl}" "${block}" "" ttl)
  if(identifier STREQUAL BYPASS)
    set(bypass_found TRUE)
    continue()
  endif()

  if(NOT identifier MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "Lv2DescriptionEdit: \"${identifier}\" cannot be an LV2 port symbol")
  endif()
  block_value("${block}" "rdfs:label" label)
  block_value("${block}" "lv2:default" default)
  block_value("${block}" "lv2:minimum" minimum)
  block_value("${block}" "lv2:maximum" maximum)
  string(APPEND ports "\t] , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index ${port} ;\n"
         "\t\tlv2:symbol \"${identifier}\" ;\n\t\tlv2:name ${label} ;\n"
         "\t\tlv2:default ${default} ;\n\t\tlv2:minimum ${minimum} ;\n\t\tlv2:maximum ${maximum} ;\n")

  string(JSON unit_text GET "${description}" parameters ${index} unit)
  lv2_unit("${unit_text}" unit)
  if(NOT unit STREQUAL "")
    string(APPEND ports "\t\tunits:unit ${unit} ;\n")
  endif()

  string(JSON names LENGTH "${description}" parameters ${index} enumValues)
  if(names GREATER 0)
    string(JSON first_value GET "${description}" parameters ${index} minimum)
    string(APPEND ports "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ")
    math(EXPR last_name "${names} - 1")
    foreach(k RANGE ${last_name})
      string(JSON label GET "${description}" parameters ${index} enumValues ${k})
      math(EXPR value "${first_value} + ${k}")
      if(k GREATER 0)
        string(APPEND ports " , ")
      endif()
      string(APPEND ports "[\n\t\t\trdfs:label \"${label}\" ;\n\t\t\trdf:value ${value}\n\t\t]")
    endforeach()
    string(APPEND ports " ;\n")
  endif()
  math(EXPR port "${port} + 1")
endforeach()

if(NOT bypass_found)
  message(FATAL_ERROR "Lv2DescriptionEdit: the bypass parameter ${BYPASS} is not in ${TTL}")
endif()
if(ports STREQUAL "")
  message(FATAL_ERROR "Lv2DescriptionEdit: no parameter of the patch description is in ${TTL}")
endif()
if(ttl MATCHES "lv2:Parameter|hashed_0x")
  message(FATAL_ERROR "Lv2DescriptionEdit: a parameter is still described as a property in ${TTL}")
endif()
replace_once("${ttl}" "\t] ;\n\topts:supportedOption" "${ports}\t] ;\n\topts:supportedOption" ttl)

file(WRITE "${TTL}" "${ttl}")
