# The sorter-control server.
target_sources(kasjer_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/uzerezservercommand.h
    ${CMAKE_CURRENT_LIST_DIR}/uzerezservercommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uzerezserver.h
    ${CMAKE_CURRENT_LIST_DIR}/uzerezserver.cpp)
