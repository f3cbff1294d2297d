# One INTERFACE target carries the build settings every target of the project shares.
add_library(kasjer_settings INTERFACE)
target_compile_features(kasjer_settings INTERFACE cxx_std_20)
target_compile_options(kasjer_settings INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Wshadow)
target_compile_definitions(kasjer_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_NO_FOREACH
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

if(KASJER_WERROR)
    target_compile_options(kasjer_settings INTERFACE -Werror)
endif()

if(KASJER_SANITIZE)
    target_compile_options(kasjer_settings INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(kasjer_settings INTERFACE -fsanitize=address,undefined)
endif()
