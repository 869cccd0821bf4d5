#include "efd/escrituracao.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace conferix {

std::uint8_t situacao_c100::de(const SituacaoDocumento& situacao) {
    switch (situacao.tipo()) {
        case SituacaoDocumento::Tipo::Cancelado:
        case SituacaoDocumento::Tipo::CanceladoExtemporaneo: return cancelado;
        case SituacaoDocumento::Tipo::Denegado: return denegado;
        case SituacaoDocumento::Tipo::NumeracaoInutilizada: return inutilizado;
        case SituacaoDocumento::Tipo::Outro: return desconhecida;
        default: return regular;
    }
}

namespace {

// SER vazio é a série 0; fora disso, só dígitos que caibam numa série de NF-e.
std::optional<std::uint16_t> serie_de(const std::optional<std::string>& ser) {
    if (!ser) return std::uint16_t{0};
    std::uint16_t serie = 0;
    const auto [fim, erro] = std::from_chars(ser->data(), ser->data() + ser->size(), serie);
    if (erro != std::errc{} || fim != ser->data() + ser->size() || serie > 999) return std::nullopt;
    return serie;
}

}  // namespace

std::optional<Decimal> ChaveEscriturada::soma_vl_opr() const {
    if (!(marcas_ & com_soma) || (marcas_ & estourou)) return std::nullopt;
    return soma_.valor();
}

// O destino da leitura que monta o índice.
class MontagemEscrituracao final : public DestinoEfd {
public:
    explicit MontagemEscrituracao(EscrituracaoEfd& indice) : indice_(indice) {}

    void registro_0000(Registro0000&& registro) override { indice_.registro_0000_ = std::move(registro); }

    // Os participantes só servem enquanto se lê: cada C100 guarda o documento do seu.
    void registro_0150(Registro0150&& registro) override {
        indice_.com_0150_ = true;
        if (registro.cod_part.empty() || participantes_.contains(registro.cod_part)) return;
        DocumentoCompacto documento;
        if (registro.cnpj) documento = DocumentoCompacto(Documento::Tipo::Cnpj, *registro.cnpj);
        else if (registro.cpf) documento = DocumentoCompacto(Documento::Tipo::Cpf, *registro.cpf);
        const auto indice = static_cast<std::uint32_t>(indice_.participantes_.size());
        participantes_.try_emplace(registro.cod_part, indice);
        indice_.participantes_.push_back(std::move(registro));
        indice_.documentos_participantes_.push_back(documento);
    }

    void linha_do_proximo_c100(std::size_t linha) override { linha_ = static_cast<std::uint32_t>(linha); }
    void linha_do_proximo_c190(std::size_t linha) override { linha_c190_ = static_cast<std::uint32_t>(linha); }

    // O COD_SIT ilegível chega antes do seu C100.
    // Os valores ilegíveis chegam antes do seu registro, com o texto como escrito no arquivo (o
    // ValorDecimal guarda o texto com a vírgula já trocada por ponto).
    void valor_invalido(ValorInvalido&& valor) override {
        if (valor.caminho == "COD_SIT") {
            cod_sit_ilegivel_ = std::move(valor.texto);
        } else {
            pendentes_.push_back(std::move(valor));
        }
    }

    // Uma EFD cortada não serve à conciliação: cada C100 que faltasse viraria uma NF-e sem
    // escrituração.
    void sem_9999(const ErroEfd& erro) override { incompleta = erro; }
    std::optional<ErroEfd> incompleta;

    void c100(RegistroC100&& registro) override {
        atual_ = EscrituracaoEfd::sem_chave;
        primeiro_ = false;
        const std::optional<std::string> cod_sit_ilegivel = std::exchange(cod_sit_ilegivel_, std::nullopt);
        lidos_ = std::exchange(pendentes_, {});
        const bool propria = registro.ind_emit == 0;
        const std::uint8_t situacao = situacao_c100::de(registro.situacao);
        if (situacao == situacao_c100::regular) {
            auto& soma = propria ? indice_.vl_doc_regulares_proprios_ : indice_.vl_doc_regulares_terceiros_;
            if (const auto vl_doc = valor_de(registro.vl_doc); vl_doc && soma) soma = soma->somar(*vl_doc);
        }
        if (situacao == situacao_c100::desconhecida) {
            auto& desconhecido = indice_.cod_sit_desconhecido_;
            if (!desconhecido) {
                const std::uint8_t codigo = registro.situacao.codigo();
                std::string texto = cod_sit_ilegivel.value_or((codigo < 10 ? "0" : "") + std::to_string(codigo));
                desconhecido = CodSitDesconhecido{linha_, std::move(texto), 0};
            }
            ++desconhecido->quantidade;
        }
        // Entra na numeração própria quando é NF-e própria de série legível.
        std::optional<std::uint16_t> serie;
        if (propria && registro.cod_mod == "55") serie = serie_de(registro.ser);
        if (serie) ++indice_.numerados_;
        if (!registro.chv_nfe) {
            if (serie) proprio(registro, nullptr, EscrituracaoEfd::sem_chave, serie, C100Proprio::sem_chv_nfe);
            return;
        }
        const ChaveCompacta* chave = nullptr;
        std::uint32_t posicao = EscrituracaoEfd::sem_chave;
        // Uma CHV_NFE que não é chave válida não corresponde a NF-e nenhuma: fica fora da tabela.
        if (const auto lida = Chave::de_texto(*registro.chv_nfe)) {
            const ChaveCompacta compacta(*lida);
            const std::size_t hash = compacta.hash();
            const EscrituracaoEfd::Achadas achadas = indice_.achar(compacta, hash, propria);
            const bool nova = achadas.deste_lado == EscrituracaoEfd::sem_chave;
            posicao = achadas.deste_lado;
            if (nova) {
                posicao = static_cast<std::uint32_t>(indice_.chaves_.size());
                ChaveEscriturada& criada = indice_.chaves_.emplace_back(compacta);
                criada.posicao_ = posicao;
                criada.linha_ = linha_;
                criada.c190_inicio_ = static_cast<std::uint32_t>(indice_.c190_.size());
                if (propria) criada.marcas_ |= ChaveEscriturada::lado_proprio;
                indice_.indice_.inserir_em(achadas.vaga, hash, posicao,
                                           [&](std::uint32_t p) { return indice_.chaves_[p].chave_.hash(); });
                valores(criada, registro);
            }
            ChaveEscriturada& escriturada = indice_.chaves_[posicao];
            escriturada.situacoes_ |= situacao;
            // A mesma chave já escriturada deste lado, ou do outro, é escrituração em dobro.
            std::optional<std::uint32_t> anterior;
            if (!nova) {
                anterior = escriturada.linha_;
            } else if (achadas.do_outro != EscrituracaoEfd::sem_chave) {
                anterior = indice_.chaves_[achadas.do_outro].linha_;
            }
            if (anterior) repetir(*lida, *anterior, registro);
            atual_ = posicao;
            primeiro_ = nova;
            chave = &escriturada.chave_;
        }
        if (!propria) return;
        proprio(registro, chave, posicao, serie, 0);
    }

    // A soma anda na ordem do arquivo, como a de quem percorresse os C190 de cada C100 da
    // chave: o primeiro estouro encerra a soma, e nada depois o desfaz.
    void c190(RegistroC190&& registro) override {
        lidos_ = std::exchange(pendentes_, {});
        if (atual_ == EscrituracaoEfd::sem_chave) return;
        ChaveEscriturada& chave = indice_.chaves_[atual_];
        if (primeiro_) linha_c190(chave, registro);
        if (!registro.vl_opr.valor || (chave.marcas_ & ChaveEscriturada::estourou)) return;
        const Decimal& valor = *registro.vl_opr.valor;
        if (!(chave.marcas_ & ChaveEscriturada::com_soma)) {
            chave.soma_ = valor;
            chave.marcas_ |= ChaveEscriturada::com_soma;
        } else if (const auto soma = chave.soma_.valor()->somar(valor)) {
            chave.soma_ = *soma;
        } else {
            chave.marcas_ |= ChaveEscriturada::estourou;
        }
    }

private:
    void proprio(const RegistroC100& registro, const ChaveCompacta* chave, std::uint32_t posicao,
                 std::optional<std::uint16_t> serie, std::uint8_t marcas) {
        if (registro.dt_doc) marcas |= C100Proprio::com_dt_doc;
        if (serie) marcas |= C100Proprio::numerado;
        indice_.c100_proprios_.push_back(C100Proprio{
            .chave = chave,
            .vl_doc = valor_de(registro.vl_doc),
            .posicao = posicao,
            .num_doc = registro.num_doc,
            .cod_mod = TextoMinimo(registro.cod_mod),
            .data_documento = registro.dt_doc.value_or(DataEfd{}),
            .serie = serie.value_or(0),
            .situacao = registro.situacao,
            .marcas = marcas,
        });
    }

    // Um valor do registro da `linha`: o número, ou ausente; o ilegível fica anotado com a
    // linha e o campo.
    std::optional<Decimal> valor(const ChaveEscriturada& chave, std::uint32_t linha, const ValorDecimal* campo,
                                 std::string_view nome) {
        if (!campo) return std::nullopt;
        if (!campo->valor && !campo->texto.vista().empty()) anotar(chave, linha, nome, como_escrito(nome, campo));
        return campo->valor;
    }
    std::optional<Decimal> valor(const ChaveEscriturada& chave, std::uint32_t linha,
                                 const std::optional<ValorDecimal>& campo, std::string_view nome) {
        return valor(chave, linha, campo ? &*campo : nullptr, nome);
    }

    void anotar(const ChaveEscriturada& chave, std::uint32_t linha, std::string_view nome, std::string texto) {
        indice_.ilegiveis_[chave.posicao_].push_back(ValorIlegivelEfd{linha, nome, std::move(texto)});
    }

    // O texto de um campo ilegível do registro que acabou de chegar, como escrito no arquivo (o
    // ValorDecimal, quando há, guarda o texto com a vírgula já trocada por ponto).
    std::string como_escrito(std::string_view nome, const ValorDecimal* campo) const {
        if (nome == "VL_ICMS do C190") nome = "VL_ICMS";
        for (const ValorInvalido& v : lidos_) {
            if (v.caminho == nome) return v.texto;
        }
        return campo ? campo->texto.str() : std::string{};
    }

    // Os campos na ordem do registro, para os ilegíveis saírem na ordem do arquivo.
    void valores(ChaveEscriturada& chave, const RegistroC100& registro) {
        if (registro.dt_doc) {
            chave.dt_doc_ = *registro.dt_doc;
            chave.marcas_ |= ChaveEscriturada::com_dt_doc;
        }
        if (registro.dt_e_s) {
            chave.dt_e_s_ = *registro.dt_e_s;
            chave.marcas_ |= ChaveEscriturada::com_dt_e_s;
        }
        for (const ValorInvalido& v : lidos_) {
            if (v.caminho == "DT_DOC" || v.caminho == "DT_E_S") anotar(chave, linha_, v.caminho, v.texto);
        }
        chave.vl_doc_ = valor(chave, linha_, registro.vl_doc, "VL_DOC");
        chave.vl_icms_ = valor(chave, linha_, registro.vl_icms, "VL_ICMS");
        chave.vl_icms_st_ = valor(chave, linha_, registro.vl_icms_st, "VL_ICMS_ST");
        chave.vl_ipi_ = valor(chave, linha_, registro.vl_ipi, "VL_IPI");
        if (!registro.cod_part) return;
        if (const auto achado = participantes_.find(*registro.cod_part); achado != participantes_.end()) {
            chave.participante(ParticipanteC100::Com0150);
            chave.indice_participante_ = achado->second;
        } else {
            chave.participante(ParticipanteC100::Sem0150);
            indice_.cod_part_sem_0150_.emplace(chave.posicao_, *registro.cod_part);
        }
    }

    void linha_c190(ChaveEscriturada& chave, const RegistroC190& registro) {
        // Campo vazio conta como ausente; ValorDecimal de um campo vazio tem texto vazio.
        const auto lido = [&](const ValorDecimal& campo, std::string_view nome) {
            return valor(chave, linha_c190_, &campo, nome);
        };
        indice_.c190_.push_back(LinhaC190{
            .cst = TextoMinimo(registro.cst_icms),
            .cfop = TextoMinimo(registro.cfop),
            .aliquota = valor(chave, linha_c190_, registro.aliq_icms, "ALIQ_ICMS"),
            .vl_opr = lido(registro.vl_opr, "VL_OPR"),
            .vl_bc_icms = lido(registro.vl_bc_icms, "VL_BC_ICMS"),
            .vl_icms = lido(registro.vl_icms, "VL_ICMS do C190"),
            .linha = linha_c190_,
        });
    }

    void repetir(const Chave& chave, std::uint32_t primeira_linha, const RegistroC100& registro) {
        auto [entrada, nova] = indice_.indice_repetidas_.try_emplace(chave, indice_.repetidas_.size());
        if (nova) indice_.repetidas_.push_back(ChaveRepetida{chave, {primeira_linha}, std::nullopt, registro.dt_doc});
        ChaveRepetida& repetida = indice_.repetidas_[entrada->second];
        repetida.linhas.push_back(linha_);
        if (const auto vl_doc = valor_de(registro.vl_doc)) {
            if (!repetida.vl_doc_extras) {
                repetida.vl_doc_extras = *vl_doc;
            } else if (const auto soma = repetida.vl_doc_extras->somar(*vl_doc)) {
                repetida.vl_doc_extras = *soma;
            }
        }
    }

    EscrituracaoEfd& indice_;
    // A posição da chave do último C100, que recebe os C190; sem_chave quando ele não tem.
    std::uint32_t atual_ = EscrituracaoEfd::sem_chave;
    bool primeiro_ = false;              // o último C100 é o primeiro da sua chave
    // Do 0150, por COD_PART: a posição em EscrituracaoEfd::participantes_.
    std::unordered_map<std::string, std::uint32_t> participantes_;

    std::uint32_t linha_ = 0;            // a do C100 que está chegando; 0 quando não se sabe
    std::uint32_t linha_c190_ = 0;       // a do C190 que está chegando; idem
    std::optional<std::string> cod_sit_ilegivel_;  // o do C100 que está chegando
    std::vector<ValorInvalido> pendentes_;         // os do registro que está chegando
    std::vector<ValorInvalido> lidos_;             // os do último registro entregue
};

const ValorIlegivelEfd* EscrituracaoEfd::ilegivel(const ChaveEscriturada& chave, std::string_view campo) const {
    if (const auto* lista = ilegiveis(chave)) {
        for (const ValorIlegivelEfd& v : *lista) {
            if (v.campo == campo) return &v;
        }
    }
    return nullptr;
}

std::vector<const ChaveRepetida*> EscrituracaoEfd::repetidas() const {
    std::vector<const ChaveRepetida*> ordem;
    ordem.reserve(repetidas_.size());
    for (const ChaveRepetida& r : repetidas_) ordem.push_back(&r);
    std::ranges::stable_sort(ordem, {}, [](const ChaveRepetida* r) { return r->linhas.front(); });
    return ordem;
}

const ChaveEscriturada* EscrituracaoEfd::procurar(const Chave& chave, bool propria) const {
    const ChaveCompacta compacta(chave);
    const std::uint32_t posicao = achar(compacta, compacta.hash(), propria).deste_lado;
    return posicao == sem_chave ? nullptr : &chaves_[posicao];
}

VetorEmBlocos<LinhaC190>::Faixa EscrituracaoEfd::c190(const ChaveEscriturada& chave) const {
    if (c190_liberados_) return c190_.faixa(0, 0);
    const std::size_t fim = chave.posicao_ + 1 < chaves_.size() ? chaves_[chave.posicao_ + 1].c190_inicio_ : c190_.size();
    return c190_.faixa(chave.c190_inicio_, fim);
}

EscrituracaoEfd EscrituracaoEfd::de(const ArquivoEfd& efd) {
    EscrituracaoEfd indice;
    MontagemEscrituracao montagem(indice);
    montagem.registro_0000(Registro0000(efd.registro_0000));
    for (const Registro0150& participante : efd.participantes) montagem.registro_0150(Registro0150(participante));
    for (const RegistroC100& c100 : efd.c100) {
        RegistroC100 sem_c190 = c100;
        sem_c190.c190.clear();
        montagem.c100(std::move(sem_c190));
        for (const RegistroC190& c190 : c100.c190) montagem.c190(RegistroC190(c190));
    }
    return indice;
}

std::expected<EscrituracaoEfd, ErroEfd> ler_escrituracao(std::string bytes) {
    EscrituracaoEfd indice;
    MontagemEscrituracao montagem(indice);
    if (auto lida = ler_efd_liberando(std::move(bytes), montagem); !lida) return std::unexpected(std::move(lida.error()));
    if (montagem.incompleta) return std::unexpected(std::move(*montagem.incompleta));
    return indice;
}

std::expected<EscrituracaoEfd, ErroEfd> ler_escrituracao_aos_pedacos(const LerPedacoEfd& ler) {
    EscrituracaoEfd indice;
    MontagemEscrituracao montagem(indice);
    if (auto lida = ler_efd_aos_pedacos(ler, montagem); !lida) return std::unexpected(std::move(lida.error()));
    if (montagem.incompleta) return std::unexpected(std::move(*montagem.incompleta));
    return indice;
}

}  // namespace conferix
