#pragma once
// Avisos de entradas que não combinam: a EFD de outra empresa ou de outro período que as NF-e
// da pasta, ou outro livro do SPED dado como EFD ICMS/IPI. Saem na saída de erros, antes dos
// resultados, e não mudam achado, planilha nem status.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "efd/efd.hpp"
#include "efd/escrituracao.hpp"

#include "rules/bloco_b.hpp"
#include "rules/classificacao.hpp"

namespace conferix {

// Quantas chaves o aviso de emissão fora do período mostra.
inline constexpr std::size_t chaves_fora_do_periodo_mostradas = 3;

// As linhas de aviso (com "aviso: " e o fim de linha) das NF-e contra o 0000 da EFD: nenhuma
// tem a empresa da EFD como emitente ou destinatária (só com ao menos uma NF-e e a empresa
// identificada); NF-e com data de emissão fora de DT_INI a DT_FIN.
// `nfes`: qualquer lista de notas com chave, emitente, destinatario e data_emissao (os resumos,
// ou o que a auditoria guarda de cada nota).
template <class Notas>
std::vector<std::string> avisos_de_coerencia(const Notas& nfes, const Registro0000& registro);

// As linhas de aviso sobre a situação dos documentos: NF-e sem protocolo misturadas a NF-e com
// protocolo de autorização (as sem são pedidos assinados, conciliados como se autorizados), e o
// primeiro C100 de COD_SIT fora da tabela, sobre o qual nenhuma regra de situação opina.
// `nfes` com chave, com_protocolo e autorizada, na situação final.
template <class Notas>
std::vector<std::string> avisos_de_situacao(const Notas& nfes, const EscrituracaoEfd& efd);
template <class Notas>
void avisar_situacoes(const Notas& nfes, const EscrituracaoEfd& efd);

// Quantas comparações (ou valores da EFD) o aviso de valor ilegível mostra.
inline constexpr std::size_t comparacoes_ilegiveis_mostradas = 3;

// As comparações do Bloco B que uma regra não fez porque um valor veio ilegível, ditas uma vez
// por execução. Os valores da EFD (VL_DOC, DT_DOC, VL_ICMS, os dos C190...) vão numa linha só:
// os primeiros pela linha do arquivo, com o campo, o texto e a regra, e quantos são ao todo.
// Os da NF-e (vNF, vICMS...) vão numa linha por regra, na ordem em que apareceram: a NF-e, o
// campo e o texto das primeiras, e quantas são. Sem o aviso, o achado que não saiu passaria
// por conferido.
class ComparacoesIlegiveis {
public:
    void anotar(const ComparacaoIlegivel& comparacao);
    std::vector<std::string> avisos() const;
    void avisar() const;

private:
    struct DaRegra {
        std::string regra;
        std::size_t quantidade = 0;
        std::vector<std::string> mostradas;
    };
    struct DaEfd {
        std::uint32_t linha;
        std::string texto;
    };
    std::size_t quantidade_efd_ = 0;
    std::vector<DaEfd> efd_;  // as de menor linha, em ordem
    std::vector<DaRegra> regras_;
};

namespace detalhe {
// O que os avisos das notas precisam, nota a nota.
class AvisosDeCoerencia {
public:
    explicit AvisosDeCoerencia(const Registro0000& registro);
    void nota(const Chave& chave, const DocumentoCompacto& emitente, const DocumentoCompacto& destinatario,
              std::string_view data_emissao);
    std::vector<std::string> avisos(bool com_notas) const;

private:
    const Registro0000& registro_;
    EmpresaEfd empresa_;
    std::string inicio_, fim_;
    bool da_empresa_ = false;
    std::size_t fora_ = 0;
    std::vector<std::string> chaves_fora_;
};
class AvisosDeSituacao {
public:
    void nota(const Chave& chave, bool com_protocolo, bool autorizada);
    std::vector<std::string> avisos(const EscrituracaoEfd& efd) const;

private:
    bool com_autorizacao_ = false;
    std::size_t sem_protocolo_ = 0;
    std::vector<std::string> chaves_;
};
}  // namespace detalhe

template <class Notas>
std::vector<std::string> avisos_de_coerencia(const Notas& nfes, const Registro0000& registro) {
    detalhe::AvisosDeCoerencia avisos(registro);
    bool com_notas = false;
    for (const auto& nfe : nfes) {
        avisos.nota(como_chave(nfe.chave), nfe.emitente, nfe.destinatario, nfe.data_emissao);
        com_notas = true;
    }
    return avisos.avisos(com_notas);
}

template <class Notas>
std::vector<std::string> avisos_de_situacao(const Notas& nfes, const EscrituracaoEfd& efd) {
    detalhe::AvisosDeSituacao avisos;
    for (const auto& nfe : nfes) avisos.nota(como_chave(nfe.chave), nfe.com_protocolo, nfe.autorizada);
    return avisos.avisos(efd);
}

void escrever_avisos(const std::vector<std::string>& avisos);

template <class Notas>
void avisar_situacoes(const Notas& nfes, const EscrituracaoEfd& efd) {
    escrever_avisos(avisos_de_situacao(nfes, efd));
}

// A linha que diz que o arquivo dado em --efd parece outro livro do SPED.
std::string aviso_outro_livro(std::string_view caminho, OutroLivroSped livro);
void avisar_outro_livro(std::string_view caminho, OutroLivroSped livro);

}  // namespace conferix
