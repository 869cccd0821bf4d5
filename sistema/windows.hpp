#pragma once
// Uso interno do sistema/, só no Windows: o windows.h sem as macros min e max (que quebram
// std::min e std::max) e sem as partes raras da API, que só alongam a compilação.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
