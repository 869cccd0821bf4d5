#pragma once
// Bloco B: conciliação das NF-e de uma pasta com a EFD ICMS/IPI da competência.

#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "core/inutilizacao.hpp"
#include "core/nfe.hpp"
#include "efd/efd.hpp"
#include "efd/escrituracao.hpp"
#include "rules/achado.hpp"
#include "rules/catalogo.hpp"
#include "rules/classificacao.hpp"

namespace conferix {

// A empresa dona da EFD, pelo registro 0000: o CNPJ e, quando houver, o CPF. Uma NF-e emitida
// por ela é de emissão própria; as outras foram recebidas de terceiros.
class EmpresaEfd {
public:
    explicit EmpresaEfd(const Registro0000& registro);

    // Sem CNPJ nem CPF legível no 0000 não há com quem comparar.
    bool identificada() const { return cnpj_.legivel() || cpf_.legivel(); }
    bool e(const DocumentoCompacto& documento) const {
        return cnpj_.mesmo_que(documento) || cpf_.mesmo_que(documento);
    }

private:
    DocumentoCompacto cnpj_;
    DocumentoCompacto cpf_;
};

// Quem recebe o resultado da conciliação, um a um: primeiro todos os achados, depois todas as
// classificações (uma por NF-e, na ordem dada).
// Uma comparação que a regra não fez porque um valor veio ilegível: a NF-e, o campo (da NF-e,
// como vNF, ou do C100 e dos C190 dela, como VL_DOC) e o texto como lido; do valor da EFD,
// também a linha do registro no arquivo.
struct ComparacaoIlegivel {
    std::string_view regra;
    const Chave& chave;
    std::string_view campo;
    std::string_view texto;
    std::uint32_t linha_efd = 0;  // 0: o valor é da NF-e
};

struct DestinoBlocoB {
    std::function<void(Achado&&)> achado;
    std::function<void(ClassificacaoNfe&&)> classificacao;
    std::function<void(const ComparacaoIlegivel&)> ilegivel = nullptr;  // opcional
};

// As NF-e na ordem dada contra a escrituração. A NF-e emitida pela empresa da EFD procura o
// seu C100 entre os de emissão própria (IND_EMIT 0); a recebida, entre os de terceiros. Sem a
// empresa identificada no 0000, toda NF-e conta como própria. Os achados saem na ordem das
// notas (em cada uma, primeiro a regra da situação, B-SIT-001, 002 ou 003, depois as demais),
// depois as chaves escrituradas em dobro (B-DUP-001, pela ordem do primeiro C100), os C100
// próprios sem nota, na ordem do arquivo, e por fim as lacunas da numeração própria (B-SEQ-001,
// uma por série, em ordem de série), em que as inutilizações concedidas da pasta cobrem números.
// Nada cresce com a quantidade de achados. Um erro do catálogo interrompe a entrega: o que
// saiu antes dele fica incompleto, e quem não pode mostrar meio resultado confere antes (uma
// passada só contando). Os resumos são a forma dos pipelines de pasta, que não guardam os
// documentos inteiros.
std::expected<void, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes, const EscrituracaoEfd& efd,
                                                    const Catalogo& catalogo, const DestinoBlocoB& destino,
                                                    std::span<const InutilizacaoNfe> inutilizacoes = {});

// O mesmo, com tudo guardado.
struct ResultadoBlocoB {
    std::vector<ClassificacaoNfe> classificacoes;  // uma por NF-e, na ordem recebida
    std::vector<Achado> achados;
};

std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes,
                                                               const EscrituracaoEfd& efd,
                                                               const Catalogo& catalogo,
                                                               std::span<const InutilizacaoNfe> inutilizacoes = {});
std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo);
std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<NFe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo);

}  // namespace conferix
