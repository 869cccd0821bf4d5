#include "sistema/arquivo.hpp"

#include <algorithm>

#include "sistema/descritor.hpp"

namespace conferix {

namespace descritor {

std::error_code ler_ate_o_fim(Descritor d, std::string& destino, std::int64_t tamanho_previsto) {
    destino.clear();
    // Arquivo grande (a EFD): o buffer nasce do tamanho dele, sem dobrar e copiar no caminho.
    if (tamanho_previsto >= 0 && static_cast<std::uint64_t>(tamanho_previsto) + 4096 > destino.capacity())
        destino.reserve(static_cast<std::size_t>(tamanho_previsto) + 4096);
    bool posicional = true;
    int erro = 0;
    constexpr std::size_t bloco_minimo = 64 * 1024;
    for (;;) {
        const std::size_t usado = destino.size();
        // Lê sobre toda a capacidade que o buffer já tem; só cresce quando o arquivo é maior,
        // e assim um buffer reaproveitado se estabiliza no maior arquivo.
        const std::size_t total = destino.capacity() >= usado + 4096 ? destino.capacity()
                                                                     : std::max(2 * usado, bloco_minimo);
        const std::size_t pedidos = total - usado;
        long lidos = 0;
        destino.resize_and_overwrite(total, [&](char* dados, std::size_t) {
            lidos = ler(d, dados + usado, pedidos, usado, posicional, erro);
            return usado + static_cast<std::size_t>(std::max(lidos, 0L));
        });
        if (lidos <= 0) break;  // fim do arquivo ou erro
        if (posicional && static_cast<std::size_t>(lidos) < pedidos) break;
    }
    if (erro != 0) {
        destino.clear();
        return {erro, std::generic_category()};
    }
    return {};
}

}  // namespace descritor

std::error_code ler_arquivo_inteiro(const std::filesystem::path& caminho, std::string& destino) {
    destino.clear();
    const descritor::Aberto a = descritor::abrir_para_ler(caminho);
    if (a.d < 0) return {a.erro, std::generic_category()};
    const std::error_code erro = descritor::ler_ate_o_fim(a.d, destino, descritor::tamanho(a.d));
    descritor::fechar(a.d);
    return erro;
}

std::error_code gravar_arquivo_inteiro(const std::filesystem::path& caminho, std::string_view bytes) {
    const descritor::Aberto a = descritor::abrir_para_gravar(caminho);
    if (a.d < 0) return {a.erro, std::generic_category()};
    const int erro = descritor::gravar(a.d, bytes.data(), bytes.size());
    // O fechamento também pode ser o primeiro a contar a falha (disco cheio na rede).
    const int erro_fechar = descritor::fechar(a.d);
    if (erro != 0) return {erro, std::generic_category()};
    if (erro_fechar != 0) return {erro_fechar, std::generic_category()};
    return {};
}

}  // namespace conferix
