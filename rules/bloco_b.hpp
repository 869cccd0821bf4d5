#pragma once
// Bloco B: conciliação das NF-e de uma pasta com a EFD ICMS/IPI da competência.

#include <expected>
#include <vector>

#include "core/nfe.hpp"
#include "efd/efd.hpp"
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

struct ResultadoBlocoB {
    std::vector<ClassificacaoNfe> classificacoes;  // uma por NF-e, na ordem recebida
    std::vector<Achado> achados;
};

// As NF-e na ordem dada (uma classificação por documento) contra a EFD. A NF-e emitida pela
// empresa da EFD procura o seu C100 entre os de emissão própria (IND_EMIT 0); a recebida,
// entre os de terceiros. Sem a empresa identificada no 0000, toda NF-e conta como própria.
// A forma com os resumos é a dos pipelines de pasta, que não guardam os documentos inteiros.
std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo);
std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<NFe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo);

}  // namespace conferix
