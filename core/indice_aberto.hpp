#pragma once
// Posições de uma lista, achadas pela chave de cada elemento, numa tabela de endereçamento
// aberto com sondagem linear, sem nó por elemento: a lista guarda as chaves, e a tabela, onde
// elas estão. Com centenas de milhares de NF-e, um std::unordered_map da chave custaria uns 80
// bytes por nota; aqui são 4 por vaga. Com `com_marca`, 8: cada vaga guarda também 32 bits do
// hash, e a chave da lista (uma ida à memória, longe) só é comparada quando eles batem, o que
// vale onde quase toda procura é de uma chave ainda ausente (a montagem do índice da EFD).

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace conferix {

template <bool com_marca>
class IndiceAbertoDe {
public:
    static constexpr std::uint32_t vazio = 0xFFFFFFFF;

    // A posição que `igual(posicao)` aceita, a partir de `hash`; vazio quando não há.
    template <class Igual>
    std::uint32_t procurar(std::size_t hash, Igual&& igual) const {
        return na_vaga(percorrer(hash, igual));
    }

    // A posição com a chave, se já há; senão põe `nova` e devolve vazio. `hash_de(posicao)` é
    // o hash de um elemento já guardado, para quando a tabela cresce; o de `nova` é `hash` (ela
    // pode ainda nem estar na lista).
    template <class Igual, class HashDe>
    std::uint32_t procurar_ou_inserir(std::size_t hash, std::uint32_t nova, Igual&& igual, HashDe&& hash_de) {
        const std::size_t v = percorrer(hash, igual);
        if (na_vaga(v) != vazio) return na_vaga(v);
        inserir_em(v, hash, nova, hash_de);
        return vazio;
    }

    // Visita, na ordem da sondagem a partir de `hash`, as posições guardadas com os mesmos bits
    // de hash, até `visitar(posicao)` devolver true ou chegar a uma vaga vazia. Devolve a vaga
    // em que parou, para inserir_em() quando ela está vazia.
    template <class Visitar>
    std::size_t percorrer(std::size_t hash, Visitar&& visitar) const {
        const std::size_t mascara = vagas_.size() - 1;
        const std::uint32_t procurada = marca(hash);
        for (std::size_t i = hash & mascara;; i = (i + 1) & mascara) {
            const Vaga v = vagas_[i];
            if (posicao(v) == vazio) return i;
            if (marca_bate(v, procurada) && visitar(posicao(v))) return i;
        }
    }
    std::uint32_t na_vaga(std::size_t vaga) const { return posicao(vagas_[vaga]); }
    // Põe `nova` na vaga vazia que percorrer() devolveu para o mesmo `hash`.
    template <class HashDe>
    void inserir_em(std::size_t vaga, std::size_t hash, std::uint32_t nova, HashDe&& hash_de) {
        vagas_[vaga] = guardada(nova, hash);
        // No máximo três quartos das vagas ocupadas: a sondagem continua curta.
        if (++ocupadas_ * 4 >= vagas_.size() * 3) {
            crescer([&](std::uint32_t posicao) { return posicao == nova ? hash : hash_de(posicao); });
        }
    }

    std::size_t size() const { return ocupadas_; }

private:
    // A vaga: a posição nos 32 bits de baixo e, com marca, os 32 de cima do hash nos de cima.
    using Vaga = std::conditional_t<com_marca, std::uint64_t, std::uint32_t>;
    static constexpr Vaga livre = vazio;
    static std::uint32_t posicao(Vaga vaga) { return static_cast<std::uint32_t>(vaga); }
    static std::uint32_t marca(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }
    static bool marca_bate(Vaga vaga, std::uint32_t procurada) {
        if constexpr (com_marca) return static_cast<std::uint32_t>(vaga >> 32) == procurada;
        else return (void)procurada, true;
    }
    static Vaga guardada(std::uint32_t posicao, std::size_t hash) {
        if constexpr (com_marca) return std::uint64_t{marca(hash)} << 32 | posicao;
        else return (void)hash, posicao;
    }

    template <class HashDe>
    void crescer(HashDe&& hash_de) {
        std::vector<Vaga> antigas(vagas_.size() * 2, livre);
        antigas.swap(vagas_);
        const std::size_t mascara = vagas_.size() - 1;
        for (const Vaga v : antigas) {
            if (posicao(v) == vazio) continue;
            const std::size_t hash = hash_de(posicao(v));
            std::size_t i = hash & mascara;
            while (posicao(vagas_[i]) != vazio) i = (i + 1) & mascara;
            vagas_[i] = guardada(posicao(v), hash);
        }
    }

    std::vector<Vaga> vagas_ = std::vector<Vaga>(16, livre);
    std::size_t ocupadas_ = 0;
};

using IndiceAberto = IndiceAbertoDe<false>;
using IndiceAbertoComMarca = IndiceAbertoDe<true>;

}  // namespace conferix
