# mailferry_share_forms(TARGET)
# The window classes of TARGET derive from their uic forms, so whoever
# includes their headers needs the headers uic generates too. They lie in the
# target's autogen folder, which is named here once and handed on to users of
# the target through its own property.
function(mailferry_share_forms target)
    set_target_properties(${target} PROPERTIES
        AUTOGEN_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen)
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:$<TARGET_PROPERTY:${target},AUTOGEN_BUILD_DIR>/include>)
endfunction()
