#pragma once
// Posições de uma lista, achadas pela chave de cada elemento, numa tabela de endereçamento
// aberto com sondagem linear: 4 bytes por vaga e nenhum nó por elemento. A lista guarda as
// chaves; a tabela só guarda onde elas estão e as compara pela função que recebe. Com centenas
// de milhares de NF-e, um std::unordered_map da chave custaria uns 80 bytes por nota.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace conferix {

class IndiceAberto {
public:
    static constexpr std::uint32_t vazio = 0xFFFFFFFF;

    // A posição que `igual(posicao)` aceita, a partir de `hash`; vazio quando não há.
    template <class Igual>
    std::uint32_t procurar(std::size_t hash, Igual&& igual) const {
        return vagas_[vaga(hash, igual)];
    }

    // A posição com a chave, se já há; senão põe `nova` e devolve vazio. `hash_de(posicao)` é
    // o hash de um elemento já guardado, para quando a tabela cresce; o de `nova` é `hash` (ela
    // pode ainda nem estar na lista).
    template <class Igual, class HashDe>
    std::uint32_t procurar_ou_inserir(std::size_t hash, std::uint32_t nova, Igual&& igual, HashDe&& hash_de) {
        const std::size_t v = vaga(hash, igual);
        if (vagas_[v] != vazio) return vagas_[v];
        vagas_[v] = nova;
        // No máximo três quartos das vagas ocupadas: a sondagem continua curta.
        if (++ocupadas_ * 4 >= vagas_.size() * 3) {
            crescer([&](std::uint32_t posicao) { return posicao == nova ? hash : hash_de(posicao); });
        }
        return vazio;
    }

    std::size_t size() const { return ocupadas_; }

private:
    template <class Igual>
    std::size_t vaga(std::size_t hash, Igual& igual) const {
        const std::size_t mascara = vagas_.size() - 1;
        for (std::size_t i = hash & mascara;; i = (i + 1) & mascara) {
            if (vagas_[i] == vazio || igual(vagas_[i])) return i;
        }
    }

    template <class HashDe>
    void crescer(HashDe&& hash_de) {
        std::vector<std::uint32_t> antigas(vagas_.size() * 2, vazio);
        antigas.swap(vagas_);
        const std::size_t mascara = vagas_.size() - 1;
        for (const std::uint32_t posicao : antigas) {
            if (posicao == vazio) continue;
            std::size_t i = hash_de(posicao) & mascara;
            while (vagas_[i] != vazio) i = (i + 1) & mascara;
            vagas_[i] = posicao;
        }
    }

    std::vector<std::uint32_t> vagas_ = std::vector<std::uint32_t>(16, vazio);
    std::size_t ocupadas_ = 0;
};

}  // namespace conferix
