# Included from this folder's CMakeLists.txt: the program version, the debug window and the about box.
target_sources(kasjer_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/appversion.cpp ${CMAKE_CURRENT_LIST_DIR}/appversion.h
)

if(TARGET kasjer_ui)
    target_sources(kasjer_ui PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/uaboutbox.cpp ${CMAKE_CURRENT_LIST_DIR}/uaboutbox.h
        ${CMAKE_CURRENT_LIST_DIR}/udebugform.cpp ${CMAKE_CURRENT_LIST_DIR}/udebugform.h
    )
endif()
