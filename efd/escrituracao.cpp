#include "efd/escrituracao.hpp"

#include <utility>

namespace conferix {

std::optional<Decimal> ChaveEscriturada::vl_doc() const {
    if (!(marcas_ & com_vl_doc)) return std::nullopt;
    return vl_doc_;
}

std::optional<Decimal> ChaveEscriturada::soma_vl_opr() const {
    if (!(marcas_ & com_soma) || (marcas_ & estourou)) return std::nullopt;
    return soma_;
}

// O destino da leitura que monta o índice.
class MontagemEscrituracao final : public DestinoEfd {
public:
    explicit MontagemEscrituracao(EscrituracaoEfd& indice) : indice_(indice) {}

    // Quase sempre uma chave por C100, e quase todos de um lado só: a tabela não é refeita.
    void prever_c100(std::size_t quantidade) override { indice_.propria_.reserve(quantidade); }

    void registro_0000(Registro0000&& registro) override { indice_.registro_0000_ = std::move(registro); }

    // Uma EFD cortada não serve à conciliação: cada C100 que faltasse viraria uma NF-e sem
    // escrituração.
    void sem_9999(const ErroEfd& erro) override { incompleta = erro; }
    std::optional<ErroEfd> incompleta;

    void c100(RegistroC100&& registro) override {
        atual_ = nullptr;
        if (!registro.chv_nfe) return;
        const bool propria = registro.ind_emit == 0;
        const Chave* chave = nullptr;
        std::uint32_t posicao = 0;
        // Uma CHV_NFE que não é chave válida não corresponde a NF-e nenhuma: fica fora da tabela.
        if (const auto lida = Chave::de_texto(*registro.chv_nfe)) {
            auto& tabela = propria ? indice_.propria_ : indice_.terceiros_;
            auto [entrada, nova] = tabela.try_emplace(*lida);
            ChaveEscriturada& escriturada = entrada->second;
            if (nova) {
                escriturada.posicao_ = indice_.quantidade_chaves_++;
                if (const auto vl_doc = valor_de(registro.vl_doc)) {
                    escriturada.vl_doc_ = *vl_doc;
                    escriturada.marcas_ |= ChaveEscriturada::com_vl_doc;
                } else if (registro.vl_doc) {
                    indice_.vl_doc_ilegiveis_.emplace(escriturada.posicao_, registro.vl_doc->texto.str());
                }
            }
            chave = &entrada->first;
            posicao = escriturada.posicao_;
            atual_ = &escriturada;
        }
        if (!propria) return;
        indice_.c100_proprios_.push_back(C100Proprio{
            .chave = chave,
            .posicao = posicao,
            .situacao = registro.situacao,
            .num_doc = registro.num_doc,
            .dt_doc = registro.dt_doc,
            .cod_mod = TextoCurto(registro.cod_mod),
            .vl_doc = valor_de(registro.vl_doc),
        });
    }

    // A soma anda na ordem do arquivo, como a de quem percorresse os C190 de cada C100 da
    // chave: o primeiro estouro encerra a soma, e nada depois o desfaz.
    void c190(RegistroC190&& registro) override {
        if (!atual_ || !registro.vl_opr.valor || (atual_->marcas_ & ChaveEscriturada::estourou)) return;
        const Decimal& valor = *registro.vl_opr.valor;
        if (!(atual_->marcas_ & ChaveEscriturada::com_soma)) {
            atual_->soma_ = valor;
            atual_->marcas_ |= ChaveEscriturada::com_soma;
        } else if (const auto soma = atual_->soma_.somar(valor)) {
            atual_->soma_ = *soma;
        } else {
            atual_->marcas_ |= ChaveEscriturada::estourou;
        }
    }

private:
    EscrituracaoEfd& indice_;
    ChaveEscriturada* atual_ = nullptr;  // a chave do último C100, que recebe os C190
};

const ChaveEscriturada* EscrituracaoEfd::procurar(const Chave& chave, bool propria) const {
    const Tabela& tabela = propria ? propria_ : terceiros_;
    const auto encontrada = tabela.find(chave);
    return encontrada == tabela.end() ? nullptr : &encontrada->second;
}

EscrituracaoEfd EscrituracaoEfd::de(const ArquivoEfd& efd) {
    EscrituracaoEfd indice;
    MontagemEscrituracao montagem(indice);
    montagem.prever_c100(efd.c100.size());
    montagem.registro_0000(Registro0000(efd.registro_0000));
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
