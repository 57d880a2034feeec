# Finishes the LV2 bundle once JUCE's manifest helper has written its Turtle files; a script, run
# after every link of Velmora_LV2 (cmake/Plugin.cmake):
#
#     cmake -DBUNDLE=<folder of Velmora.lv2> [-DPRESET_TOOL=<velmora-presets>] -P cmake/FinishLv2Bundle.cmake
#
# Each step is a function that rewrites one file's text in place and fails the build when the
# text is not what it expects, so that a change in JUCE's output cannot slip through unfixed.
# Every step gives the same result when run again. To add to the bundle, write a function over
# the manifest's text and call it at the end with the others.

cmake_minimum_required(VERSION 3.22)

if(NOT CMAKE_SCRIPT_MODE_FILE)
    message(FATAL_ERROR "FinishLv2Bundle.cmake is a script: run it with cmake -P")
endif()
if(NOT BUNDLE OR NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "FinishLv2Bundle.cmake: BUNDLE must name the bundle's folder")
endif()

# How often `needle` occurs in `text` (the text holds semicolons, so no list operations).
function(velmora_lv2_count text needle out_var)
    string(LENGTH "${text}" full)
    string(REPLACE "${needle}" "" stripped "${text}")
    string(LENGTH "${stripped}" left)
    string(LENGTH "${needle}" each)
    math(EXPR count "(${full} - ${left}) / ${each}")
    set(${out_var} ${count} PARENT_SCOPE)
endfunction()

# JUCE's atom ports say nothing of being optional, so hosts that do not handle atoms (lv2apply)
# refuse the plug-in. It runs without them: parameters arrive as their defaults without the
# input, and the entry point gives JUCE a spare output.
function(velmora_lv2_atom_ports_optional text_var)
    set(text "${${text_var}}")
    string(REPLACE "atom:AtomPort ;\n\t\trsz:minimumSize"
        "atom:AtomPort ;\n\t\tlv2:portProperty lv2:connectionOptional ;\n\t\trsz:minimumSize" text "${text}")
    velmora_lv2_count("${text}" "atom:AtomPort ;\n\t\tlv2:portProperty lv2:connectionOptional ;" count)
    if(NOT count EQUAL 2)
        message(FATAL_ERROR "dsp.ttl: expected the two atom ports of JUCE's description, found ${count}")
    endif()
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# JUCE gives the scale points of a choice the normalised values 0, 1/(n-1) ... 1, while the
# property's range and the values hosts send are plain (0 ... n-1 for a choice). Point i becomes
# minimum + i * (maximum - minimum) / (n - 1), which must come out whole.
function(velmora_lv2_plain_scale_points text_var)
    set(text "${${text_var}}")
    set(result "")
    while(TRUE)
        string(FIND "${text}" "\tlv2:scalePoint " point)
        if(point EQUAL -1)
            break()
        endif()
        # The property's description runs from its subject line before its points to " .\n".
        string(SUBSTRING "${text}" 0 ${point} head)
        string(FIND "${head}" "\nplug:" start REVERSE)
        if(start EQUAL -1)
            message(FATAL_ERROR "dsp.ttl: scale points outside a property's description")
        endif()
        string(SUBSTRING "${text}" ${start} -1 rest)
        string(FIND "${rest}" "] .\n" end)
        if(end EQUAL -1)
            message(FATAL_ERROR "dsp.ttl: unterminated scale points")
        endif()
        math(EXPR end "${end} + 4")
        string(SUBSTRING "${rest}" 0 ${end} block)
        string(SUBSTRING "${rest}" ${end} -1 text)
        string(SUBSTRING "${head}" 0 ${start} before)
        string(APPEND result "${before}")

        string(REGEX MATCH "\n(plug:[^\n]+)" subject "${block}")
        set(subject "${CMAKE_MATCH_1}")
        string(REGEX MATCH "lv2:minimum ([^ \t;\n]+)" found "${block}")
        set(minimum "${CMAKE_MATCH_1}")
        string(REGEX MATCH "lv2:maximum ([^ \t;\n]+)" found "${block}")
        set(maximum "${CMAKE_MATCH_1}")
        if(NOT minimum MATCHES "^-?[0-9]+$" OR NOT maximum MATCHES "^-?[0-9]+$")
            message(FATAL_ERROR "dsp.ttl: ${subject} has scale points over the range ${minimum} to ${maximum}, not whole numbers")
        endif()
        velmora_lv2_count("${block}" "rdf:value " count)
        math(EXPR span "${maximum} - ${minimum}")
        math(EXPR intervals "${count} - 1")
        if(count LESS 2)
            message(FATAL_ERROR "dsp.ttl: ${subject} has fewer than two scale points")
        endif()
        math(EXPR remainder "${span} % ${intervals}")
        if(NOT remainder EQUAL 0)
            message(FATAL_ERROR "dsp.ttl: ${subject}'s ${count} scale points do not fall on whole numbers of ${minimum} to ${maximum}")
        endif()

        set(rewritten "")
        set(index 0)
        while(TRUE)
            string(FIND "${block}" "rdf:value " at)
            if(at EQUAL -1)
                break()
            endif()
            string(SUBSTRING "${block}" 0 ${at} part)
            string(SUBSTRING "${block}" ${at} -1 block)
            string(FIND "${block}" " ;" stop)
            string(SUBSTRING "${block}" ${stop} -1 block)
            math(EXPR value "${minimum} + ${index} * ${span} / ${intervals}")
            string(APPEND rewritten "${part}rdf:value ${value}")
            math(EXPR index "${index} + 1")
        endwhile()
        string(APPEND result "${rewritten}${block}")
    endwhile()
    set(${text_var} "${result}${text}" PARENT_SCOPE)
endfunction()

# JUCE lists each program as a preset named after it; the plug-in's one program has no name,
# which hosts show as an empty entry. Unnamed presets go.
function(velmora_lv2_drop_unnamed_presets text_var)
    set(text "${${text_var}}")
    string(REGEX REPLACE "<[^>\n]+>\n\ta pset:Preset ;\n\tlv2:appliesTo <[^>\n]+> ;\n\trdfs:label \"\" ;\n\tstate:state [^\n]*\n\n?" "" text "${text}")
    if(text MATCHES "rdfs:label \"\"")
        message(FATAL_ERROR "manifest.ttl: an empty label is left")
    endif()
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# The factory presets: velmora-presets writes their states into presets.ttl and prints the
# manifest's entries, which follow a marker line; an earlier run's entries are replaced.
function(velmora_lv2_add_factory_presets text_var)
    set(text "${${text_var}}")
    set(marker "\n# Factory presets, written by velmora-presets\n")
    string(FIND "${text}" "${marker}" at)
    if(NOT at EQUAL -1)
        string(SUBSTRING "${text}" 0 ${at} text)
    endif()
    execute_process(COMMAND ${PRESET_TOOL} lv2 ${BUNDLE} OUTPUT_VARIABLE entries RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "velmora-presets could not write the bundle's presets")
    endif()
    velmora_lv2_count("${entries}" "a pset:Preset ;" count)
    if(count EQUAL 0 OR NOT EXISTS "${BUNDLE}/presets.ttl")
        message(FATAL_ERROR "velmora-presets wrote no presets")
    endif()
    set(${text_var} "${text}${marker}${entries}" PARENT_SCOPE)
endfunction()

foreach(file manifest dsp)
    if(NOT EXISTS "${BUNDLE}/${file}.ttl")
        message(FATAL_ERROR "${BUNDLE}/${file}.ttl is missing: JUCE's manifest helper writes it first")
    endif()
    file(READ "${BUNDLE}/${file}.ttl" ${file})
endforeach()

velmora_lv2_atom_ports_optional(dsp)
velmora_lv2_plain_scale_points(dsp)
velmora_lv2_drop_unnamed_presets(manifest)
if(PRESET_TOOL)
    velmora_lv2_add_factory_presets(manifest)
endif()

foreach(file manifest dsp)
    file(WRITE "${BUNDLE}/${file}.ttl" "${${file}}")
endforeach()
