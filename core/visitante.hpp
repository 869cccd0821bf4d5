#pragma once
// Os lambdas de um std::visit juntos num só objeto, um operator() por alternativa.

namespace conferix {

template <class... F>
struct Visitante : F... {
    using F::operator()...;
};
// Guia explícita: o clang 16 (compilação de fuzzing) ainda não deduz agregados sozinho.
template <class... F>
Visitante(F...) -> Visitante<F...>;

}  // namespace conferix
