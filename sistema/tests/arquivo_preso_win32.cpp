/*
 * Keeps a handle that shares reads only, from construction until soltar, with null meaning that
 * nothing is held.
 */
#include "sistema/tests/arquivo_preso.hpp"

#include "sistema/windows.hpp"

namespace conferix {

ArquivoPreso::ArquivoPreso(const std::filesystem::path& caminho) {
    const HANDLE h = CreateFileW(caminho.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    // The failure value is not null, so storing it would make preso() return true.
    if (h != INVALID_HANDLE_VALUE) alca_ = h;
}

void ArquivoPreso::soltar() {
    if (alca_ != nullptr) CloseHandle(static_cast<HANDLE>(alca_));
    alca_ = nullptr;
}

}  // namespace conferix
