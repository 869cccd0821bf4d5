// Alvo ler_inutilizacao: bytes quaisquer como um arquivo de inutilização de numeração de NF-e.
// Além de não cair: uma faixa lida nunca vem invertida, e só o cStat 102 a concede.
#include "fuzz/alvo.hpp"
#include "nfe/ler_inutilizacao.hpp"

namespace conferix::fuzz {

namespace {
constexpr std::size_t limite = 256 * 1024;  // entradas maiores só deixam o fuzzer lento
}  // namespace

int conferix_alvo(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho > limite) return 0;
    const auto inutilizacao =
        ler_inutilizacao(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
    if (!inutilizacao) return 0;
    exigir(inutilizacao->inicio <= inutilizacao->fim, "faixa invertida");
    exigir(!inutilizacao->concedida() || *inutilizacao->c_stat == 102, "concedida sem o cStat 102");
    return 0;
}

}  // namespace conferix::fuzz
