# Included from this folder's CMakeLists.txt: autostart at logon, keeping the window out of the taskbar,
# and the program icon (tray and desktop entry).
if(WIN32)
    target_sources(kasjer_core PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/autostart.h ${CMAKE_CURRENT_LIST_DIR}/autostart_win.cpp
    )
    target_link_libraries(kasjer_core PRIVATE advapi32)
else()
    target_sources(kasjer_core PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/autostart.h ${CMAKE_CURRENT_LIST_DIR}/autostart_unix.cpp
    )
endif()

if(TARGET kasjer_ui)
    if(WIN32)
        target_sources(kasjer_ui PRIVATE
            ${CMAKE_CURRENT_LIST_DIR}/taskbar.h ${CMAKE_CURRENT_LIST_DIR}/taskbar_win.cpp
        )
    else()
        target_sources(kasjer_ui PRIVATE
            ${CMAKE_CURRENT_LIST_DIR}/taskbar.h ${CMAKE_CURRENT_LIST_DIR}/taskbar_unix.cpp
        )
    endif()
    # Compiled into the library as an object of its own, so a static link keeps it without an init call.
    qt_add_resources(kasjer_ui kasjer_icons
        PREFIX "/icons"
        BASE "${CMAKE_CURRENT_LIST_DIR}/resources"
        FILES "${CMAKE_CURRENT_LIST_DIR}/resources/kasjer.png"
    )
endif()
