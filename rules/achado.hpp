#pragma once
// Achado: o registro de cada regra que dispara, comum aos Blocos A e B, ao console,
// à planilha e ao demo. E o Bloco A: seis regras sobre uma NF-e isolada.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/chave.hpp"
#include "core/decimal.hpp"
#include "core/nfe.hpp"
#include "rules/catalogo.hpp"

namespace conferix {

struct Achado {
    Chave chave;
    std::optional<std::uint16_t> item;
    std::string regra;
    Severidade severidade;
    std::string mensagem;
    std::optional<Decimal> valor_em_risco;
    std::string fonte;
    // A linha da EFD a corrigir, quando não é a do C100 da chave: a do C190 que a regra aponta.
    std::optional<std::uint32_t> linha_efd = std::nullopt;
};

Achado novo_achado(const Chave& chave, const RegraMeta& regra, std::optional<std::uint16_t> item,
                   std::string mensagem, std::optional<Decimal> valor_em_risco);
void registrar_achado(std::vector<Achado>& achados, const Chave& chave, const RegraMeta& regra,
                      std::optional<std::uint16_t> item, std::string mensagem,
                      std::optional<Decimal> valor_em_risco);

// Quantos achados têm severidade Erro; um só já reprova a execução.
std::size_t erros_em(const std::vector<Achado>& achados);

std::expected<std::vector<Achado>, ErroCatalogo> auditar_bloco_a(const NFe& nfe, const Catalogo& catalogo);

// As seis regras do Bloco A buscadas uma vez no catálogo, na ordem em que se aplicam; a que
// falta nele guarda o erro da busca, devolvido na vez dela. Para quem audita muitas notas.
struct RegrasBlocoA {
    explicit RegrasBlocoA(const Catalogo& catalogo);
    std::array<BuscaRegra, 6> metas;
};
std::expected<std::vector<Achado>, ErroCatalogo> auditar_bloco_a(const NFe& nfe, const RegrasBlocoA& regras);

}  // namespace conferix
