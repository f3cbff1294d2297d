# Cash-desk file export and the bank back-office client.
target_sources(kasjer_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/usoftnetcontroller.h
    ${CMAKE_CURRENT_LIST_DIR}/usoftnetcontroller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/udefbankproclient.h
    ${CMAKE_CURRENT_LIST_DIR}/udefbankproclient.cpp)
