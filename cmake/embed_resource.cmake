# Turns a file into a generated C++ source that adds it to the executable's
# resource table as RT_RCDATA resource `id`, language 1033. The source is
# regenerated whenever the file changes.
set(ZIMLA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_resource_run.cmake)

function(zimla_embed_resource input id output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DID=${id} -P ${ZIMLA_EMBED_SCRIPT}
    DEPENDS ${input} ${ZIMLA_EMBED_SCRIPT}
    COMMENT "Embedding ${input} as resource ${id}")
endfunction()
