#include "core/nfe.hpp"

namespace conferix {

std::string_view Identificacao::data_emissao() const {
    const std::string_view dh = dh_emi;
    // Corta em AAAA-MM-DD só se o corte não cair no meio de um caractere multibyte.
    if (dh.size() > 10 && (static_cast<unsigned char>(dh[10]) & 0xC0) != 0x80) {
        return dh.substr(0, 10);
    }
    return dh;
}

}  // namespace conferix
