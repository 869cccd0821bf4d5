#pragma once
// O que a conciliação lê da EFD, montado enquanto o arquivo é lido: o 0000, as chaves dos
// C100 de cada lado da escrituração (com os valores, as datas, o participante e os C190 que as
// regras de valores comparam) e os C100 de emissão própria, na ordem do arquivo. Uma
// EFD de centenas de milhares de documentos guardada inteira (ArquivoEfd) custa umas três
// vezes o arquivo; o índice, uns 250 bytes por C100 com o seu C190: as chaves numa tabela
// só, de endereçamento aberto, e os valores em DecimalCurto.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/chave.hpp"
#include "core/decimal.hpp"
#include "core/decimal_curto.hpp"
#include "core/documento_compacto.hpp"
#include "core/indice_aberto.hpp"
#include "core/texto_curto.hpp"
#include "core/valores.hpp"
#include "core/vetor_em_blocos.hpp"
#include "efd/efd.hpp"

namespace conferix {

// O COD_SIT de um C100 como as regras de situação o olham, em marcas que se juntam entre os C100
// de uma chave. Regular inclui extemporâneo, complementar e regime especial (o documento vale);
// Desconhecida é o código fora da tabela 4.1.2, sobre o qual nenhuma regra de situação opina.
namespace situacao_c100 {
inline constexpr std::uint8_t regular = 1, cancelado = 2, denegado = 4, inutilizado = 8, desconhecida = 16;
std::uint8_t de(const SituacaoDocumento& situacao);
}  // namespace situacao_c100

// Um C190 do primeiro C100 da chave. Valor vazio no arquivo, ou ilegível, fica ausente (o
// ilegível, com a linha e o texto, em EscrituracaoEfd::ilegiveis()).
struct LinhaC190 {
    TextoMinimo cst;
    TextoMinimo cfop;
    DecimalCurto aliquota;
    DecimalCurto vl_opr, vl_bc_icms, vl_icms;
    std::uint32_t linha = 0;  // no arquivo; 0 quando não se sabe (o índice montado de um ArquivoEfd)
};

// Um valor ilegível do primeiro C100 da chave ou de um C190 dele: a linha do registro no
// arquivo, o campo e o texto como escrito.
struct ValorIlegivelEfd {
    std::uint32_t linha = 0;
    std::string_view campo;  // sempre um literal do programa
    std::string texto;

    bool operator==(const ValorIlegivelEfd&) const = default;
};

// O COD_PART do primeiro C100 da chave, resolvido no 0150 enquanto se lê.
enum class ParticipanteC100 : std::uint8_t { SemCodPart, Sem0150, Com0150 };

// Os C100 com uma mesma chave num lado da escrituração: emissão própria (IND_EMIT 0) ou
// terceiros.
class ChaveEscriturada {
public:
    explicit ChaveEscriturada(const ChaveCompacta& chave) : chave_(chave) {}
    Chave chave() const { return chave_.chave(); }
    // As marcas de situacao_c100 de todos eles.
    std::uint8_t situacoes() const { return situacoes_; }
    // VL_DOC do primeiro deles; ausente quando falta ou é ilegível.
    std::optional<Decimal> vl_doc() const { return vl_doc_.valor(); }
    // Soma dos VL_OPR legíveis dos C190 de todos eles, na ordem do arquivo. Ausente sem
    // nenhum valor legível, ou quando uma soma parcial estourou o decimal.
    std::optional<Decimal> soma_vl_opr() const;
    // Número da chave entre as dos dois lados (de 0 a EscrituracaoEfd::quantidade_chaves()),
    // para quem precisa marcar chaves sem uma tabela própria.
    std::uint32_t posicao() const { return posicao_; }
    // Linha do primeiro C100 da chave no arquivo.
    std::uint32_t linha() const { return linha_; }
    bool propria() const { return (marcas_ & lado_proprio) != 0; }

    // Do primeiro C100: os valores do ICMS e do IPI e as datas (ausentes quando vazios ou
    // ilegíveis) e o participante. Os C190 dele, em EscrituracaoEfd::c190().
    std::optional<Decimal> vl_icms() const { return vl_icms_.valor(); }
    std::optional<Decimal> vl_icms_st() const { return vl_icms_st_.valor(); }
    std::optional<Decimal> vl_ipi() const { return vl_ipi_.valor(); }
    std::optional<DataEfd> dt_doc() const { return (marcas_ & com_dt_doc) ? std::optional(dt_doc_) : std::nullopt; }
    std::optional<DataEfd> dt_e_s() const { return (marcas_ & com_dt_e_s) ? std::optional(dt_e_s_) : std::nullopt; }
    ParticipanteC100 participante() const {
        return static_cast<ParticipanteC100>((marcas_ >> deslocamento_participante) & 3);
    }
    // Posição do 0150 em EscrituracaoEfd::participante(), quando ParticipanteC100::Com0150.
    std::uint32_t indice_participante() const { return indice_participante_; }

private:
    friend class MontagemEscrituracao;
    friend class EscrituracaoEfd;
    static constexpr std::uint8_t com_soma = 1, estourou = 2, com_dt_doc = 4, com_dt_e_s = 8, lado_proprio = 16;
    static constexpr unsigned deslocamento_participante = 5;  // ParticipanteC100 nos bits 5 e 6
    void participante(ParticipanteC100 p) {
        marcas_ = static_cast<std::uint8_t>((marcas_ & ~(3u << deslocamento_participante)) |
                                            (static_cast<unsigned>(p) << deslocamento_participante));
    }

    // Os campos do maior para o menor alinhamento: 88 bytes por chave.
    DecimalCurto vl_doc_;
    DecimalCurto vl_icms_;
    DecimalCurto vl_icms_st_;
    DecimalCurto vl_ipi_;
    DecimalCurto soma_;
    DataEfd dt_doc_;
    DataEfd dt_e_s_;
    std::uint32_t posicao_ = 0;
    std::uint32_t linha_ = 0;  // a do primeiro C100 da chave
    std::uint32_t indice_participante_ = 0;
    // Os C190 do primeiro C100 vêm logo depois dele no arquivo: os desta chave vão daqui até o
    // começo dos da chave seguinte, em EscrituracaoEfd::c190_.
    std::uint32_t c190_inicio_ = 0;
    ChaveCompacta chave_;
    std::uint8_t marcas_ = 0;
    std::uint8_t situacoes_ = 0;
};
static_assert(sizeof(ChaveEscriturada) <= 88);

// Um número da série própria escriturado: C100 modelo 55 de emissão própria, com chave ou sem
// (a numeração inutilizada costuma vir sem).
struct NumeroProprio {
    std::uint16_t serie = 0;
    std::uint32_t numero = 0;
    const ChaveCompacta* chave = nullptr;  // ausente sem CHV_NFE válida
};

// Uma chave em mais de um C100, de qualquer lado da escrituração.
struct ChaveRepetida {
    Chave chave;
    std::vector<std::uint32_t> linhas;  // de todos os C100 da chave, na ordem do arquivo
    std::optional<Decimal> vl_doc_extras;  // soma dos VL_DOC legíveis dos C100 depois do primeiro
    std::optional<DataEfd> dt_doc;         // DT_DOC do segundo C100
};

// Um C100 de COD_SIT fora da tabela: o primeiro, e quantos houve.
struct CodSitDesconhecido {
    std::uint32_t linha = 0;
    std::string texto;  // o COD_SIT como escrito (com dois dígitos quando é número)
    std::size_t quantidade = 0;
};

// Um C100 de emissão própria (40 bytes): o que pode estar escriturado sem a NF-e na pasta e, o
// de modelo 55 com série legível, um número da numeração própria. O C100 sem CHV_NFE só entra
// pela numeração.
struct C100Proprio {
    const ChaveCompacta* chave = nullptr;  // ausente quando CHV_NFE falta ou não é uma chave válida
    DecimalCurto vl_doc;
    std::uint32_t posicao = 0;     // a da sua ChaveEscriturada, quando há chave
    std::uint32_t num_doc = 0;
    TextoMinimo cod_mod;
    DataEfd data_documento;        // DT_DOC, quando com_dt_doc
    std::uint16_t serie = 0;       // quando numerado; SER vazio é a série 0
    SituacaoDocumento situacao;
    std::uint8_t marcas = 0;

    static constexpr std::uint8_t com_dt_doc = 1, numerado = 2, sem_chv_nfe = 4;
    std::optional<DataEfd> dt_doc() const {
        return (marcas & com_dt_doc) ? std::optional(data_documento) : std::nullopt;
    }
    bool numerado_na_serie() const { return (marcas & numerado) != 0; }
    // Sem CHV_NFE nenhuma (não a inválida): não é documento que a pasta possa trazer.
    bool sem_chave_de_acesso() const { return (marcas & sem_chv_nfe) != 0; }
};

class EscrituracaoEfd {
public:
    EscrituracaoEfd() = default;
    // Só se move: os C100Proprio apontam para dentro da tabela.
    EscrituracaoEfd(const EscrituracaoEfd&) = delete;
    EscrituracaoEfd& operator=(const EscrituracaoEfd&) = delete;
    EscrituracaoEfd(EscrituracaoEfd&&) = default;
    EscrituracaoEfd& operator=(EscrituracaoEfd&&) = default;

    // O mesmo índice a partir do arquivo inteiro já lido, salvo o que o ArquivoEfd não liga aos
    // registros: as linhas dos valores ilegíveis (ficam 0) e as datas ilegíveis.
    static EscrituracaoEfd de(const ArquivoEfd& efd);

    const Registro0000& registro_0000() const { return registro_0000_; }
    // Ano e mês de DT_FIN, "AAAA-MM".
    std::string competencia() const { return registro_0000_.dt_fin.competencia(); }

    // Os C100 com a chave do lado pedido; nullptr quando não há nenhum.
    const ChaveEscriturada* procurar(const Chave& chave, bool propria) const;
    std::size_t quantidade_chaves() const { return chaves_.size(); }
    // Os C190 do primeiro C100 da chave, na ordem do arquivo; nenhum depois de liberar_c190().
    VetorEmBlocos<LinhaC190>::Faixa c190(const ChaveEscriturada& chave) const;
    // Os C190 só servem à conferência de cada nota: quem terminou as notas devolve a memória
    // deles (num mês grande, um terço do índice) antes do fim da conciliação.
    void liberar_c190() {
        c190_ = {};
        c190_liberados_ = true;
    }
    // O CNPJ ou CPF do 0150 do COD_PART do primeiro C100, quando ParticipanteC100::Com0150.
    const DocumentoCompacto& documento_participante(const ChaveEscriturada& chave) const {
        return documentos_participantes_[chave.indice_participante_];
    }

    // Os C100 de emissão própria, na ordem do arquivo (os sem CHV_NFE também: ver C100Proprio).
    const VetorEmBlocos<C100Proprio>& c100_proprios() const { return c100_proprios_; }

    // As chaves escrituradas mais de uma vez, pela ordem do primeiro C100 de cada uma.
    std::vector<const ChaveRepetida*> repetidas() const;
    // Cada C100 modelo 55 de emissão própria de série legível, na ordem do arquivo, a `f`.
    template <class Receber>
    void numeracao_propria(Receber&& f) const {
        for (const C100Proprio& c : c100_proprios_) {
            if (c.numerado_na_serie()) f(NumeroProprio{c.serie, c.num_doc, c.chave});
        }
    }
    std::size_t quantidade_numeracao_propria() const { return numerados_; }
    const std::optional<CodSitDesconhecido>& cod_sit_desconhecido() const { return cod_sit_desconhecido_; }
    // Soma dos VL_DOC legíveis dos C100 de situação regular (extemporâneo, complementar e
    // regime especial incluídos), de emissão própria e de terceiros, com ou sem chave; ausente
    // quando a soma estourou o decimal.
    const std::optional<Decimal>& vl_doc_regulares(bool propria) const {
        return propria ? vl_doc_regulares_proprios_ : vl_doc_regulares_terceiros_;
    }
    // Os valores que vieram ilegíveis no primeiro C100 da chave e nos C190 dele (VL_DOC,
    // DT_DOC, DT_E_S, VL_ICMS, VL_ICMS_ST, VL_IPI; ALIQ_ICMS, VL_OPR, VL_BC_ICMS e "VL_ICMS do
    // C190"), na ordem do arquivo; nullptr sem nenhum.
    const std::vector<ValorIlegivelEfd>* ilegiveis(const ChaveEscriturada& chave) const {
        const auto achado = ilegiveis_.find(chave.posicao());
        return achado == ilegiveis_.end() ? nullptr : &achado->second;
    }
    // O primeiro deles com o campo dado; nullptr sem ele.
    const ValorIlegivelEfd* ilegivel(const ChaveEscriturada& chave, std::string_view campo) const;
    // Um 0150 lido, pela posição: o COD_PART e o CNPJ (ou o CPF) como escritos.
    const Registro0150& participante(std::uint32_t indice) const { return participantes_[indice]; }
    // A EFD tem algum 0150: sem nenhum, o participante dos C100 não se confere.
    bool com_0150() const { return com_0150_; }
    // O COD_PART do primeiro C100 da chave, quando ele não tem 0150.
    const std::string* cod_part_sem_0150(const ChaveEscriturada& chave) const {
        const auto achado = cod_part_sem_0150_.find(chave.posicao());
        return achado == cod_part_sem_0150_.end() ? nullptr : &achado->second;
    }

private:
    friend class MontagemEscrituracao;

    // A mesma chave dos dois lados cai na mesma sequência da tabela: uma só sondagem acha as
    // duas (o C100 novo precisa saber das duas: a do outro lado é escrituração em dobro).
    struct Achadas {
        std::uint32_t deste_lado = sem_chave;
        std::uint32_t do_outro = sem_chave;
        std::size_t vaga = 0;  // onde a chave entra deste lado, quando não está
    };
    // `hash` é o de chave.hash(), que quem insere em seguida já tem.
    Achadas achar(const ChaveCompacta& chave, std::size_t hash, bool propria) const {
        Achadas a;
        a.vaga = indice_.percorrer(hash, [&](std::uint32_t p) {
            if (!(chaves_[p].chave_ == chave)) return false;
            if (chaves_[p].propria() == propria) {
                a.deste_lado = p;
                return true;
            }
            a.do_outro = p;
            return false;
        });
        return a;
    }

    Registro0000 registro_0000_;
    // As chaves dos dois lados, na ordem do primeiro C100 de cada uma (a posição é o índice
    // aqui; C100Proprio e NumeroProprio apontam para elas), achadas pela chave e pelo lado.
    static constexpr std::uint32_t sem_chave = IndiceAberto::vazio;
    VetorEmBlocos<ChaveEscriturada> chaves_;
    IndiceAbertoComMarca indice_;
    VetorEmBlocos<LinhaC190> c190_;
    bool c190_liberados_ = false;
    VetorEmBlocos<C100Proprio> c100_proprios_;
    std::vector<ChaveRepetida> repetidas_;
    std::unordered_map<Chave, std::size_t, HashChave> indice_repetidas_;
    std::size_t numerados_ = 0;
    std::optional<CodSitDesconhecido> cod_sit_desconhecido_;
    std::optional<Decimal> vl_doc_regulares_proprios_ = Decimal{};
    std::optional<Decimal> vl_doc_regulares_terceiros_ = Decimal{};
    std::unordered_map<std::uint32_t, std::vector<ValorIlegivelEfd>> ilegiveis_;  // pela posição da chave
    std::unordered_map<std::uint32_t, std::string> cod_part_sem_0150_;        // idem
    bool com_0150_ = false;
    std::vector<Registro0150> participantes_;
    std::vector<DocumentoCompacto> documentos_participantes_;  // paralelo a participantes_
};

// Lê a EFD direto no índice, com os erros (e a ordem deles) de ler_efd. Os bytes são
// liberados assim que não servem mais, como em ler_efd_liberando.
std::expected<EscrituracaoEfd, ErroEfd> ler_escrituracao(std::string bytes);

// O mesmo, lendo a EFD aos pedaços (ler_efd_aos_pedacos): a memória fica no índice.
std::expected<EscrituracaoEfd, ErroEfd> ler_escrituracao_aos_pedacos(const LerPedacoEfd& ler);

}  // namespace conferix
