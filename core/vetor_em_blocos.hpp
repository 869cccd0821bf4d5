#pragma once
// Uma lista que só cresce no fim, guardada em blocos de tamanho fixo: nenhum elemento muda de
// lugar quando ela cresce (um ponteiro para ele vale até o fim da lista) e não há o momento do
// std::vector em que a lista velha e a nova, com o dobro da capacidade, vivem juntas. Com as
// centenas de milhares de C100 de uma EFD grande, esse momento custava mais memória que o
// índice inteiro.

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace conferix {

template <class T, std::size_t por_bloco = 4096>
class VetorEmBlocos {
public:
    template <class... Argumentos>
    T& emplace_back(Argumentos&&... argumentos) {
        if (blocos_.empty() || blocos_.back().size() == por_bloco) {
            blocos_.emplace_back();
            blocos_.back().reserve(por_bloco);  // o bloco nunca passa disto: não realoca
        }
        ++tamanho_;
        return blocos_.back().emplace_back(std::forward<Argumentos>(argumentos)...);
    }
    T& push_back(T valor) { return emplace_back(std::move(valor)); }

    std::size_t size() const { return tamanho_; }
    bool empty() const { return tamanho_ == 0; }
    T& operator[](std::size_t i) { return blocos_[i / por_bloco][i % por_bloco]; }
    const T& operator[](std::size_t i) const { return blocos_[i / por_bloco][i % por_bloco]; }
    T& back() { return blocos_.back().back(); }

    // Os elementos de [inicio, fim), em ordem.
    class Faixa {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = T;
            using difference_type = std::ptrdiff_t;
            using pointer = const T*;
            using reference = const T&;

            iterator() = default;
            iterator(const VetorEmBlocos* vetor, std::size_t i) : vetor_(vetor), i_(i) {}
            const T& operator*() const { return (*vetor_)[i_]; }
            const T* operator->() const { return &(*vetor_)[i_]; }
            iterator& operator++() {
                ++i_;
                return *this;
            }
            iterator operator++(int) {
                iterator antes = *this;
                ++i_;
                return antes;
            }
            bool operator==(const iterator& outro) const { return i_ == outro.i_; }

        private:
            const VetorEmBlocos* vetor_ = nullptr;
            std::size_t i_ = 0;
        };

        Faixa(const VetorEmBlocos& vetor, std::size_t inicio, std::size_t fim) : vetor_(&vetor), inicio_(inicio), fim_(fim) {}
        iterator begin() const { return {vetor_, inicio_}; }
        iterator end() const { return {vetor_, fim_}; }
        std::size_t size() const { return fim_ - inicio_; }
        bool empty() const { return fim_ == inicio_; }
        const T& front() const { return (*vetor_)[inicio_]; }
        const T& operator[](std::size_t i) const { return (*vetor_)[inicio_ + i]; }

    private:
        const VetorEmBlocos* vetor_;
        std::size_t inicio_;
        std::size_t fim_;
    };

    Faixa faixa(std::size_t inicio, std::size_t fim) const { return Faixa(*this, inicio, fim); }
    typename Faixa::iterator begin() const { return {this, 0}; }
    typename Faixa::iterator end() const { return {this, tamanho_}; }

private:
    std::vector<std::vector<T>> blocos_;
    std::size_t tamanho_ = 0;
};

}  // namespace conferix
