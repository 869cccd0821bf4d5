#include "sistema/anel.hpp"
#include "sistema/pasta.hpp"

#include <fcntl.h>
#include <liburing.h>
#include <sys/uio.h>  // RWF_NOWAIT

namespace conferix {

struct AnelLeitura::Estado {
    io_uring anel{};
    bool iniciado = false;
    open_how como_abrir{};

    ~Estado() {
        if (iniciado) io_uring_queue_exit(&anel);
    }
};

AnelLeitura::AnelLeitura() = default;
AnelLeitura::~AnelLeitura() = default;

std::unique_ptr<AnelLeitura> AnelLeitura::criar() {
    std::unique_ptr<AnelLeitura> leitura(new AnelLeitura);
    auto estado = std::make_unique<Estado>();
    io_uring_params parametros{};
    parametros.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER;
    if (io_uring_queue_init_params(4 * por_lote, &estado->anel, &parametros) < 0) return nullptr;
    estado->iniciado = true;
    // Tabela de descritores diretos, vazia: cada abertura ocupa a vaga do seu arquivo no lote.
    if (io_uring_register_files_sparse(&estado->anel, por_lote) < 0) return nullptr;
    // Descritor direto não aceita O_CLOEXEC (nem precisa). Sem esperar: um FIFO sem dados
    // volta EAGAIN, como um arquivo fora do cache, e segue pelo caminho comum, que o recusa.
    estado->como_abrir.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    estado->como_abrir.resolve = RESOLVE_CACHED;
    leitura->estado_ = std::move(estado);
    leitura->buffers_.reset(new char[por_lote * capacidade]);  // sem zerar: o kernel escreve por cima
    return leitura;
}

bool AnelLeitura::ler_lote(int pasta, const NomesPasta& nomes, std::size_t primeiro, unsigned quantos) {
    io_uring* const anel = &estado_->anel;
    // O anel tem vagas para um lote inteiro, que é sempre esvaziado antes do próximo.
    if (io_uring_sq_space_left(anel) < 3 * quantos) return false;
    for (unsigned j = 0; j < quantos; ++j) {
        io_uring_sqe* abrir = io_uring_get_sqe(anel);
        // O caminho é lido pelo kernel na submissão: o nome fica em nomes_ até lá.
        io_uring_prep_openat2_direct(abrir, pasta, nomes.nome(primeiro + j, nomes_[j]), &estado_->como_abrir, j);
        abrir->flags |= IOSQE_IO_LINK;
        abrir->user_data = j * 3;
        io_uring_sqe* ler = io_uring_get_sqe(anel);
        io_uring_prep_read(ler, static_cast<int>(j), buffers_.get() + j * capacidade, capacidade, 0);
        ler->rw_flags = RWF_NOWAIT;
        // Elo forte: leitura curta ou com erro não impede o fechamento.
        ler->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        ler->user_data = j * 3 + 1;
        io_uring_sqe* fechar = io_uring_get_sqe(anel);
        io_uring_prep_close_direct(fechar, j);
        fechar->user_data = j * 3 + 2;
    }
    int r;
    do r = io_uring_submit_and_wait(anel, 3 * quantos);
    while (r == -EINTR);
    if (r < 0) return false;
    for (unsigned faltam = 3 * quantos; faltam > 0; --faltam) {
        io_uring_cqe* c = nullptr;
        do r = io_uring_wait_cqe(anel, &c);
        while (r == -EINTR);
        if (r < 0) return false;
        const auto j = static_cast<unsigned>(c->user_data / 3);
        if (j >= quantos) return false;
        switch (c->user_data % 3) {
            case 0: lidos_[j].abrir = c->res; break;
            case 1: lidos_[j].ler = c->res; break;
            default: break;  // fechar: nada a fazer com o resultado
        }
        io_uring_cqe_seen(anel, c);
    }
    return true;
}

}  // namespace conferix
