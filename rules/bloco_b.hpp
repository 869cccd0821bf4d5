#pragma once
// Bloco B: conciliação das NF-e de uma pasta com a EFD ICMS/IPI da competência.

#include <expected>
#include <functional>
#include <cstdint>
#include <span>
#include <string_view>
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
    // A NF-e que a empresa emitiu (ou toda, sem a empresa identificada no 0000).
    bool propria(const DocumentoCompacto& emitente) const { return !identificada() || e(emitente); }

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

// A conferência de uma pasta contra a escrituração se faz em duas partes. A de cada NF-e
// sozinha (conferir_nota), que não depende das outras e corre em qualquer thread, enquanto a
// pasta é lida; e o fim (concluir_bloco_b), com a pasta inteira lida: as chaves escrituradas
// em dobro, os C100 próprios sem nota e a numeração.
//
// A NF-e emitida pela empresa da EFD procura o seu C100 entre os de emissão própria (IND_EMIT
// 0); a recebida, entre os de terceiros. Sem a empresa identificada no 0000, toda NF-e conta
// como própria. Os achados saem na ordem das notas (em cada uma, primeiro a regra da situação,
// B-SIT-001, 002 ou 003, depois as demais), depois as chaves escrituradas em dobro (B-DUP-001,
// pela ordem do primeiro C100), os C100 próprios sem nota, na ordem do arquivo, e por fim as
// lacunas da numeração própria (B-SEQ-001, uma por série, em ordem de série), em que as
// inutilizações concedidas da pasta cobrem números. Um erro do catálogo interrompe a entrega:
// o que saiu antes dele fica incompleto, e quem não pode mostrar meio resultado confere antes.

// As regras que a conferência de cada nota aplica, buscadas uma vez no catálogo. A que falta
// nele guarda o erro da busca, devolvido quando a regra seria aplicada.
struct RegrasDaNota {
    explicit RegrasDaNota(const Catalogo& catalogo);
    BuscaRegra sit_001, sit_002, sit_003, escrit_001, total_001, c190_001, balde_001, lastro_001, icms_001, c190_002,
        part_001, data_001;
};

// A escrituração, o catálogo e a empresa da EFD: o que a conferência de cada nota lê, só lê.
struct BaseBlocoB {
    BaseBlocoB(const EscrituracaoEfd& efd, const Catalogo& catalogo);
    const EscrituracaoEfd& efd;
    const Catalogo& catalogo;
    EmpresaEfd empresa;
    RegrasDaNota regras;
    // A NF-e que entra na conferência da numeração (NumeroNaPasta): modelo 55 emitida pela
    // empresa identificada no 0000.
    bool numerada(std::uint8_t modelo, const DocumentoCompacto& emitente) const {
        return modelo == 55 && empresa.identificada() && empresa.e(emitente);
    }
};

// Em que situação final da nota um achado da conferência vale: só na do protocolo, como lida,
// ou também na de cancelada por um evento da pasta, que só se sabe com a pasta inteira lida.
// Cancelada, a nota perde os achados que dependem da situação (B-SIT-002 e 003, B-LASTRO-001 e
// as regras de valores) e ganha, se escriturada como regular, o B-SIT-001; os outros valem nas
// duas.
namespace vale_se {
inline constexpr std::uint8_t como_lida = 1, cancelada = 2, sempre = 3;
}

struct AchadoDaNota {
    Achado achado;
    std::uint8_t vale = vale_se::sempre;
};

// Uma comparação não feita por valor ilegível (ComparacaoIlegivel), guardada com a nota.
struct IlegivelDaNota {
    std::string_view regra;  // o id no catálogo, que vive mais que a conferência
    std::string_view campo;  // sempre um literal do programa
    std::string texto;
    std::uint32_t linha_efd = 0;
    std::uint8_t vale = vale_se::sempre;
};

// O que o Bloco B diz de uma NF-e sozinha, nas duas situações finais possíveis: os achados e as
// comparações não feitas, se a nota cancelada por evento ganharia o B-SIT-001 (que só então é
// montado: quase toda nota escriturada o ganharia), e as chaves da EFD que ela achou (que
// deixam de ser C100 sem nota).
struct ConferenciaNota {
    static constexpr std::uint32_t nenhuma = 0xFFFFFFFF;
    std::vector<AchadoDaNota> achados;
    std::vector<IlegivelDaNota> ilegiveis;
    bool sit_001_se_cancelada = false;
    std::uint32_t casadas[2] = {nenhuma, nenhuma};  // ChaveEscriturada::posicao() de cada lado

    bool sem_achados() const { return achados.empty() && ilegiveis.empty(); }
    // Marca em `achadas` (por ChaveEscriturada::posicao()) as chaves que a nota achou.
    void marcar_casadas(std::vector<bool>& achadas) const {
        for (const std::uint32_t posicao : casadas) {
            if (posicao != nenhuma) achadas[posicao] = true;
        }
    }
};

// A conferência de uma NF-e pela situação que ela traz (`nfe.situacao`), com o que muda se um
// evento a cancelar.
std::expected<ConferenciaNota, ErroCatalogo> conferir_nota(const ResumoNfe& nfe, const ClassificacaoNfe& classificacao,
                                                           const BaseBlocoB& base);

// Entrega os achados e as comparações não feitas de uma nota conferida, os que valem na
// situação final dela. Cancelada por evento, o B-SIT-001 (quando vale) vem primeiro, pela data
// de emissão e com o vNF da nota.
std::expected<void, ErroCatalogo> entregar_nota(const ConferenciaNota& conferencia, const Chave& chave,
                                                bool cancelada_por_evento, std::string_view data_emissao,
                                                const std::optional<Decimal>& v_nf, const Catalogo& catalogo,
                                                const DestinoBlocoB& destino);

// Um número de NF-e modelo 55 da empresa, na pasta: entra na conferência da numeração.
struct NumeroNaPasta {
    std::uint16_t serie;
    std::uint32_t numero;
    const ChaveCompacta* chave;
};

// O fim da conferência: B-DUP-001, B-LASTRO-002 (as chaves com `casadas` marcado foram achadas
// por alguma NF-e) e B-SEQ-001, com os `numeros` da pasta (a lista é usada para a ordenação).
std::expected<void, ErroCatalogo> concluir_bloco_b(const BaseBlocoB& base, const std::vector<bool>& casadas,
                                                   std::vector<NumeroNaPasta>&& numeros,
                                                   std::span<const InutilizacaoNfe> inutilizacoes,
                                                   const DestinoBlocoB& destino);

// As duas partes de uma vez, sobre resumos já com a situação final: cada nota, o fim e depois
// todas as classificações (uma por NF-e, na ordem dada). Nada cresce com a quantidade de
// achados. Os resumos são a forma dos testes e do demo, que têm todas as notas na memória.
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
