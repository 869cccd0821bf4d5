#!/usr/bin/env python3
"""Casos do conferix num ambiente que falha ou que foi armado contra ele: disco cheio, saída
padrão fechada ou cheia, poucos descritores, pouca memória, io_uring bloqueado, FIFOs e
dispositivos com nome de XML, nomes de arquivo com caracteres de controle, execuções ao mesmo
tempo, processo morto no meio da gravação.

    adversidades.py --programa <conferix> --trabalho <pasta> [--sem-io-uring <auxiliar>]
                    [--sanitizado] <caso>

Cada caso roda o executável de verdade e confere saída, erros, status e os arquivos que
ficam. Um caso que o sistema não permite (sem root para montar um tmpfs, sem o filtro
seccomp, limites de memória sob o ASan) sai com 77 e o motivo: o CTest o mostra como pulado.
"""

import argparse
import ctypes
import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import xml.dom.minidom
import zipfile
from pathlib import Path

PULAR = 77
PRAZO = 120  # segundos por execução: uma que trava (FIFO, /dev/zero) falha em vez de parar a suíte


class Pular(Exception):
    pass


class Contexto:
    def __init__(self, argumentos):
        self.programa = os.path.abspath(argumentos.programa)
        self.trabalho = Path(argumentos.trabalho).resolve()
        self.sem_io_uring = argumentos.sem_io_uring
        self.sanitizado = argumentos.sanitizado
        self.montagens = False


def rodar(ctx, argumentos, cwd, prefixo=(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
          limites=(), sigpipe_ignorado=False, env=None):
    """Roda o conferix; devolve (status, saída, erros). Status negativo: morto pelo sinal."""
    def preparar():
        for recurso, valor in limites:
            resource.setrlimit(recurso, (valor, resource.getrlimit(recurso)[1]))
    processo = subprocess.run(
        [*prefixo, ctx.programa, *argumentos], cwd=cwd, stdout=stdout, stderr=stderr,
        preexec_fn=preparar if limites else None, restore_signals=not sigpipe_ignorado,
        env=env, timeout=PRAZO)
    texto = lambda b: b.decode("utf-8", "replace") if isinstance(b, bytes) else ""
    return processo.returncode, texto(processo.stdout), texto(processo.stderr)


def igual(obtido, esperado, o_que):
    if obtido != esperado:
        raise AssertionError(f"{o_que}:\n  esperado: {esperado!r}\n  obtido:   {obtido!r}")


def pasta_vazia(ctx, nome):
    pasta = ctx.trabalho / nome
    shutil.rmtree(pasta, ignore_errors=True)
    pasta.mkdir(parents=True)
    return pasta


def demo(ctx, destino):
    """As NF-e e a EFD do demo, geradas pelo próprio programa."""
    status, _, erros = rodar(ctx, ["demo", "--saida", str(destino)], cwd=ctx.trabalho)
    igual((status, erros), (0, ""), "o demo que gera os dados do caso")
    return destino / "xmls", destino / "efd-setembro-2026.txt"


def pasta_grande(ctx, xmls, destino, copias):
    """Cópias das NF-e do demo: planilha com milhares de linhas (e um aviso de chave repetida
    por cópia, que erros_sem_repetidas tira)."""
    destino.mkdir(parents=True, exist_ok=True)
    for i in range(copias):
        for xml_ in xmls.iterdir():
            shutil.copyfile(xml_, destino / f"{i:04d}-{xml_.name}")
    return destino


def erros_sem_repetidas(erros):
    """A saída de erros sem os avisos de chave repetida das cópias de pasta_grande."""
    if isinstance(erros, bytes):
        return b"".join(l for l in erros.splitlines(keepends=True) if b"trazem a mesma chave de NF-e" not in l)
    return "".join(l for l in erros.splitlines(keepends=True) if "trazem a mesma chave de NF-e" not in l)


def temporarios(pasta):
    return sorted(p.name for p in pasta.iterdir() if p.name.startswith(".conferix-"))


def planilha_completa(caminho):
    """Um .xlsx inteiro: o zip confere (CRC de cada parte) e cada parte XML é XML bem formado."""
    with zipfile.ZipFile(caminho) as zip_:
        ruim = zip_.testzip()
        if ruim:
            raise AssertionError(f"{caminho}: a parte {ruim} está corrompida")
        nomes = zip_.namelist()
        for nome in nomes:
            if nome.endswith((".xml", ".rels")):
                try:
                    xml.dom.minidom.parseString(zip_.read(nome))
                except Exception as e:
                    raise AssertionError(f"{caminho}: a parte {nome} está incompleta ({e})")
        if "xl/workbook.xml" not in nomes:
            raise AssertionError(f"{caminho}: sem xl/workbook.xml")


# --- montagens -------------------------------------------------------------------------------

def montar_tmpfs(ctx, pasta, tamanho):
    """Um tmpfs pequeno em `pasta`, num espaço de montagens só deste processo (e dos filhos):
    some quando o caso acaba, mesmo se ele falhar."""
    if not ctx.montagens:
        libc = ctypes.CDLL(None, use_errno=True)
        CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 0x40000
        if libc.unshare(CLONE_NEWNS) != 0:
            raise Pular(f"sem permissão para montar um tmpfs ({os.strerror(ctypes.get_errno())})")
        if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            raise Pular(f"montagens não ficam privadas ({os.strerror(ctypes.get_errno())})")
        ctx.montagens = True
    pasta.mkdir(parents=True, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={tamanho}", "tmpfs", str(pasta)],
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise Pular(f"o tmpfs não montou: {r.stderr.decode().strip()}")


def encher(pasta, deixar_livres):
    """Ocupa o sistema de arquivos de `pasta` até restarem `deixar_livres` bytes."""
    livres = shutil.disk_usage(pasta).free
    with open(pasta / "enchimento", "wb") as f:
        f.write(b"\0" * max(livres - deixar_livres, 0))


# --- 1: saída atômica e conferida ------------------------------------------------------------

def caso_disco_cheio_preserva_a_planilha(ctx):
    """O disco enche com os temporários do gravador (24 KiB livres) ou no meio do .xlsx
    (1 MiB livre): a planilha anterior fica, e a saída de erros tem só a linha do conferix,
    sem as do gravador ("[ERROR][…]", "System error = …")."""
    base = pasta_vazia(ctx, "disco-cheio")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 40)
    anterior = (base / "demo" / "relatorio-demo.xlsx").read_bytes()
    for livres, falha in [(24 * 1024, "não foi possível ler um arquivo temporário"),
                          (1024 * 1024, "falha ao gravar o conteúdo compactado do arquivo")]:
        destino = base / f"destino-{livres}"
        montar_tmpfs(ctx, destino, "2m")
        (destino / "r.xlsx").write_bytes(anterior)
        encher(destino, livres)
        status, saida, erros = rodar(ctx, ["auditar", "--xmls", str(grande), "--efd", str(efd),
                                           "--saida", f"{destino.name}/r.xlsx"], cwd=base)
        igual((status, saida, erros_sem_repetidas(erros)),
              (2, "", f"erro: gravando {destino.name}/r.xlsx: erro ao gerar o XLSX: {falha}: disco cheio\n"),
              f"{livres} bytes livres: status, saída e erros")
        igual((destino / "r.xlsx").read_bytes() == anterior, True, f"{livres} bytes livres: a planilha anterior intacta")
        igual(temporarios(destino), [], f"{livres} bytes livres: temporários deixados no destino")


def caso_temporarios_cheios(ctx):
    """A pasta temporária do sistema cheia não corta a planilha: o gravador trabalha ao lado
    do destino."""
    base = pasta_vazia(ctx, "temporarios-cheios")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 60)
    tmp = base / "tmp"
    montar_tmpfs(ctx, tmp, "64k")
    encher(tmp, 0)
    env = dict(os.environ, TMPDIR=str(tmp), TMP=str(tmp), TEMP=str(tmp))
    status, saida, erros = rodar(ctx, ["auditar", "--xmls", str(grande), "--efd", str(efd),
                                       "--saida", "r.xlsx"], cwd=base, env=env)
    igual((status, erros_sem_repetidas(erros)), (1, ""), "status e erros")
    if not saida.startswith("relatório gravado em r.xlsx\n"):
        raise AssertionError(f"saída inesperada: {saida!r}")
    planilha_completa(base / "r.xlsx")
    igual(temporarios(base), [], "temporários deixados")


def caso_execucoes_simultaneas(ctx):
    """Quatro execuções gravando o mesmo caminho: cada uma monta a sua, e a que fica é inteira."""
    base = pasta_vazia(ctx, "simultaneas")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 20)
    comando = [ctx.programa, "auditar", "--xmls", str(grande), "--efd", str(efd), "--saida", "r.xlsx"]
    for rodada in range(5):
        processos = [subprocess.Popen(comando, cwd=base, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE) for _ in range(4)]
        for p in processos:
            saida, erros = p.communicate(timeout=PRAZO)
            igual((p.returncode, erros_sem_repetidas(erros)), (1, b""), f"rodada {rodada}: status e erros")
            if not saida.startswith(b"relat\xc3\xb3rio gravado em r.xlsx\n"):
                raise AssertionError(f"rodada {rodada}: saída {saida!r}")
        planilha_completa(base / "r.xlsx")
        igual(temporarios(base), [], "temporários deixados")


def caso_morte_no_meio_da_gravacao(ctx):
    """SIGKILL assim que a gravação começa: o destino é a planilha anterior ou a nova inteira,
    nunca uma pela metade."""
    base = pasta_vazia(ctx, "morte")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 150)
    anterior = (base / "demo" / "relatorio-demo.xlsx").read_bytes()
    alvo = base / "saida" / "r.xlsx"
    alvo.parent.mkdir()
    comando = [ctx.programa, "auditar", "--xmls", str(grande), "--efd", str(efd), "--saida", str(alvo)]
    for tentativa in range(5):
        alvo.write_bytes(anterior)
        antes = alvo.stat()
        p = subprocess.Popen(comando, cwd=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A gravação começa quando algo muda na pasta do destino.
        while p.poll() is None:
            agora = os.stat(alvo) if alvo.exists() else None
            if len(os.listdir(alvo.parent)) > 1 or agora is None or \
                    (agora.st_ino, agora.st_size, agora.st_mtime_ns) != (antes.st_ino, antes.st_size, antes.st_mtime_ns):
                p.send_signal(signal.SIGKILL)
                break
        p.wait(timeout=PRAZO)
        conteudo = alvo.read_bytes() if alvo.exists() else b""
        if conteudo != anterior:
            planilha_completa(alvo)
        for resto in alvo.parent.iterdir():
            if resto != alvo:
                shutil.rmtree(resto) if resto.is_dir() else resto.unlink()


def caso_interrupcao_apaga_a_pasta_de_trabalho(ctx):
    """SIGINT, SIGTERM ou SIGHUP no meio da gravação: o processo acaba pelo sinal, a planilha
    anterior fica, e a pasta de trabalho vai embora com ele."""
    base = pasta_vazia(ctx, "interrupcao")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 150)
    anterior = (base / "demo" / "relatorio-demo.xlsx").read_bytes()
    alvo = base / "saida" / "r.xlsx"
    alvo.parent.mkdir()
    comando = [ctx.programa, "auditar", "--xmls", str(grande), "--efd", str(efd), "--saida", str(alvo)]
    for sinal in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
        alvo.write_bytes(anterior)
        p = subprocess.Popen(comando, cwd=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while p.poll() is None and not temporarios(alvo.parent):
            time.sleep(0.001)
        p.send_signal(sinal)
        status = p.wait(timeout=PRAZO)
        if status not in (-sinal, 0, 1):
            raise AssertionError(f"{sinal.name}: status {status}")
        igual(temporarios(alvo.parent), [], f"{sinal.name}: temporários deixados")
        if alvo.read_bytes() != anterior:
            planilha_completa(alvo)


def caso_restos_de_execucoes_mortas(ctx):
    """Pastas de trabalho deixadas por execuções mortas sem aviso (SIGKILL) são apagadas pela
    execução seguinte que grava na mesma pasta; a de uma execução viva (travada) e o que não
    é pasta de trabalho ficam."""
    import fcntl
    base = pasta_vazia(ctx, "restos")
    xmls, efd = demo(ctx, base / "demo")
    saida = base / "saida"
    saida.mkdir()
    antigo = time.time() - 3600
    restos = []
    for i in range(3):
        resto = saida / f".conferix-{i:016x}.tmp"
        resto.mkdir()
        (resto / "planilha.xlsx").write_bytes(b"x" * 1000)
        os.utime(resto, (antigo, antigo))
        restos.append(resto)
    viva = saida / ".conferix-ffffffffffffffff.tmp"
    viva.mkdir()
    os.utime(viva, (antigo, antigo))
    trava = os.open(viva, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(trava, fcntl.LOCK_EX)
    outro = saida / ".conferix-arquivo.tmp"
    outro.write_bytes(b"nao e pasta")
    os.utime(outro, (antigo, antigo))
    alheia = saida / "minha-pasta.tmp"
    alheia.mkdir()
    os.utime(alheia, (antigo, antigo))
    try:
        status, _, erros = rodar(ctx, ["auditar", "--xmls", str(xmls), "--efd", str(efd), "--saida", "saida/r.xlsx"],
                                 cwd=base)
        igual((status, erros), (1, ""), "status e erros")
        igual(temporarios(saida), [".conferix-arquivo.tmp", ".conferix-ffffffffffffffff.tmp"], "o que ficou")
        igual(alheia.is_dir(), True, "pasta que não é de trabalho")
    finally:
        os.close(trava)


def caso_demo_disco_cheio_preserva_os_arquivos(ctx):
    """Os arquivos do demo também: sem espaço para o novo, o anterior fica como estava."""
    base = pasta_vazia(ctx, "demo-disco-cheio")
    destino = base / "d"
    montar_tmpfs(ctx, destino, "1m")
    (destino / "xmls").mkdir()
    editado = b"<!-- editado pelo usuario -->"
    (destino / "xmls" / "a-limpa.xml").write_bytes(editado)
    encher(destino, 0)
    status, saida, erros = rodar(ctx, ["demo", "--saida", "d"], cwd=base)
    igual((status, saida), (2, ""), "status e saída")
    igual(erros, "erro: gravando a-limpa.xml: disco cheio\n", "erros")
    igual((destino / "xmls" / "a-limpa.xml").read_bytes(), editado, "o arquivo anterior")
    igual(temporarios(destino / "xmls"), [], "temporários deixados")


# --- 2: entradas nunca são saídas ------------------------------------------------------------

def caso_saida_e_entrada_por_outro_caminho(ctx):
    base = pasta_vazia(ctx, "saida-e-entrada")
    xmls, efd = demo(ctx, base / "demo")
    shutil.copytree(xmls, base / "notas")
    shutil.copyfile(efd, base / "e.txt")
    os.symlink("e.txt", base / "link-efd.txt")
    os.link(base / "notas" / "a-limpa.xml", base / "outro-nome.xlsx")
    (base / "sub").mkdir()
    os.symlink("../e.txt", base / "notas" / "atalho.zip")
    originais = {p: p.read_bytes() for p in [base / "e.txt", *sorted((base / "notas").glob("*.xml"))]}
    recusa = "; escolha outro arquivo para o relatório\n"
    casos = [
        (["--efd", "e.txt", "--saida", "link-efd.txt"],
         "erro: --saida link-efd.txt é o próprio arquivo da EFD (--efd e.txt)" + recusa),
        (["--efd", "link-efd.txt", "--saida", "./sub/../e.txt"],
         "erro: --saida ./sub/../e.txt é o próprio arquivo da EFD (--efd link-efd.txt)" + recusa),
        (["--saida", "outro-nome.xlsx"],
         "erro: --saida outro-nome.xlsx é o arquivo notas/a-limpa.xml da pasta --xmls" + recusa),
        (["--efd", "e.txt", "--saida", "notas/../notas/b-ok-hibrida.xml"],
         "erro: --saida notas/../notas/b-ok-hibrida.xml é o arquivo notas/b-ok-hibrida.xml da pasta --xmls" + recusa),
    ]
    for opcoes, esperado in casos:
        status, saida, erros = rodar(ctx, ["auditar", "--xmls", "notas", *opcoes], cwd=base)
        igual((status, saida, erros), (2, "", esperado), " ".join(opcoes))
    # Um link dentro da pasta que leva à saída também é um arquivo da pasta (um .zip de notas).
    shutil.copyfile(efd, base / "sub" / "r.xlsx")
    os.symlink("../sub/r.xlsx", base / "notas" / "lote.zip")
    status, saida, erros = rodar(ctx, ["auditar", "--xmls", "notas", "--saida", "sub/r.xlsx"], cwd=base)
    igual((status, saida, erros), (2, "", "erro: --saida sub/r.xlsx é o arquivo notas/lote.zip da pasta --xmls" + recusa),
          "link na pasta")
    for caminho, bytes_ in originais.items():
        igual(caminho.read_bytes() == bytes_, True, f"{caminho} intacto")


def caso_saida_que_nao_e_arquivo_comum(ctx):
    """--saida num FIFO, num link para /dev/null ou num dispositivo (como root): recusada antes
    de ler, e o que estava lá continua como era."""
    base = pasta_vazia(ctx, "saida-nao-comum")
    xmls, efd = demo(ctx, base / "demo")
    os.mkfifo(base / "fila.xlsx")
    os.symlink("/dev/null", base / "nulo.xlsx")
    saidas = ["fila.xlsx", "nulo.xlsx"]
    if os.geteuid() == 0:
        os.mknod(base / "dispositivo.xlsx", stat.S_IFCHR | 0o666, os.makedev(1, 3))
        saidas.append("dispositivo.xlsx")
    for saida in saidas:
        status, out, erros = rodar(ctx, ["auditar", "--xmls", str(xmls), "--efd", str(efd), "--saida", saida], cwd=base)
        igual((status, out, erros),
              (2, "", f"erro: --saida {saida}: não é um arquivo comum; escolha outro arquivo para o relatório\n"), saida)
    igual(stat.S_ISFIFO(os.lstat(base / "fila.xlsx").st_mode), True, "o FIFO continua")
    igual(os.readlink(base / "nulo.xlsx"), "/dev/null", "o link continua")
    if os.geteuid() == 0:
        igual(stat.S_ISCHR(os.lstat(base / "dispositivo.xlsx").st_mode), True, "o dispositivo continua")
    igual(temporarios(base), [], "temporários deixados")


# --- 3: falhas da saída padrão e da de erros -------------------------------------------------

def caso_saida_padrao_com_falha(ctx):
    base = pasta_vazia(ctx, "saida-padrao")
    xmls, efd = demo(ctx, base / "demo")
    conciliar = ["conciliar", "--xmls", str(xmls), "--efd", str(efd)]

    with open("/dev/full", "wb") as cheio:
        status, _, erros = rodar(ctx, conciliar, cwd=base, stdout=cheio)
    igual((status, erros), (2, "erro: gravando a saída padrão: disco cheio\n"), "/dev/full")

    # Fechada: o número 1 livre seria tomado pelo primeiro arquivo que o programa abrisse.
    status, _, erros = rodar(ctx, ["auditar", "--xmls", str(xmls), "--efd", str(efd), "--saida", "r.xlsx"],
                             cwd=base, prefixo=["sh", "-c", 'exec "$@" >&-', "sh"])
    igual((status, erros), (2, "erro: gravando a saída padrão: Bad file descriptor\n"), "fechada")
    planilha_completa(base / "r.xlsx")

    leitura, escrita = os.pipe()
    os.close(leitura)
    try:
        status, _, erros = rodar(ctx, conciliar, cwd=base, stdout=escrita, sigpipe_ignorado=True)
        igual((status, erros), (2, "erro: gravando a saída padrão: a saída foi fechada por quem a lia\n"), "pipe fechado, SIGPIPE ignorado")
        # Com a ação padrão, o SIGPIPE encerra em silêncio, como `| head` espera.
        status, _, erros = rodar(ctx, conciliar, cwd=base, stdout=escrita)
        igual((status, erros), (-signal.SIGPIPE, ""), "pipe fechado, SIGPIPE padrão")
    finally:
        os.close(escrita)

    # A saída de erros cheia: o aviso não chega, e o status é o único sinal.
    (xmls / "nao-nfe.xml").write_text("<texto/>")
    with open("/dev/full", "wb") as cheio:
        status, saida, _ = rodar(ctx, conciliar, cwd=base, stderr=cheio)
    igual((status, saida), (2, ""), "saída de erros cheia")


# --- 4: só arquivos comuns -------------------------------------------------------------------

def caso_arquivos_que_nao_sao_comuns(ctx):
    base = pasta_vazia(ctx, "nao-comuns")
    xmls, efd = demo(ctx, base / "demo")
    notas = base / "notas"
    notas.mkdir()
    shutil.copyfile(xmls / "a-limpa.xml", notas / "a-limpa.xml")
    os.symlink(xmls / "b-ok-hibrida.xml", notas / "link.xml")
    conciliar = ["conciliar", "--xmls", "notas", "--efd", str(efd)]
    so_comuns = rodar(ctx, conciliar, cwd=base)
    igual(so_comuns[2], "", "erros só com arquivos comuns (um deles por link)")
    os.mkfifo(notas / "fifo.xml")
    os.symlink("/dev/zero", notas / "zero.xml")
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(str(notas / "socket.xml"))
        status, saida, erros = rodar(ctx, conciliar, cwd=base)
    igual((status, saida), so_comuns[:2], "status e saída iguais aos de só os arquivos comuns")
    igual(sorted(erros.splitlines()), [f"aviso: notas/{n}.xml ignorado (não é um arquivo comum)"
                                       for n in ("fifo", "socket", "zero")], "avisos")

    os.mkfifo(base / "efd.txt")
    casos = [
        (["conciliar", "--xmls", str(xmls), "--efd", "efd.txt"], 2, "", "erro: lendo efd.txt: não é um arquivo comum\n"),
        (["inspecionar-efd", "/dev/zero"], 1, "== /dev/zero ==\n", "erro: lendo /dev/zero: não é um arquivo comum\n"),
        (["inspecionar", "notas/fifo.xml"], 1, "== notas/fifo.xml ==\n",
         "erro: lendo notas/fifo.xml: não é um arquivo comum\n"),
        (["auditar-xml", "notas/zero.xml"], 1, "== notas/zero.xml ==\n",
         "erro: lendo notas/zero.xml: não é um arquivo comum\n"),
    ]
    for argumentos, status_esperado, saida_esperada, erros_esperados in casos:
        igual(rodar(ctx, argumentos, cwd=base), (status_esperado, saida_esperada, erros_esperados),
              " ".join(argumentos))


# --- 5: limites ------------------------------------------------------------------------------

def caso_poucos_descritores_sem_io_uring(ctx):
    if not ctx.sem_io_uring:
        raise Pular("sem o auxiliar que bloqueia o io_uring (libseccomp ausente na compilação)")
    base = pasta_vazia(ctx, "descritores")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 25)
    conciliar = ["conciliar", "--xmls", str(grande), "--efd", str(efd)]
    livre = rodar(ctx, conciliar, cwd=base)
    preso = rodar(ctx, conciliar, cwd=base, prefixo=[ctx.sem_io_uring],
                  limites=[(resource.RLIMIT_NOFILE, 32)])
    if preso[0] == PULAR and "seccomp" in preso[2]:
        raise Pular(preso[2].strip())
    igual(preso, livre, "com 32 descritores e sem io_uring, o mesmo resultado")


def caso_sem_threads_novas(ctx):
    """O sistema não dá threads (ulimit -u, contêiner): a pasta é lida numa só, em silêncio."""
    if not ctx.sem_io_uring:
        raise Pular("sem o auxiliar que bloqueia as threads (libseccomp ausente na compilação)")
    base = pasta_vazia(ctx, "sem-threads")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 25)
    auditar = ["auditar", "--xmls", str(grande), "--efd", str(efd), "--saida", "r.xlsx"]
    livre = rodar(ctx, auditar, cwd=base, env={**os.environ, "CONFERIX_THREADS": "1"})
    preso = rodar(ctx, auditar, cwd=base, prefixo=[ctx.sem_io_uring, "--sem-threads"],
                  env={**os.environ, "CONFERIX_THREADS": "8"})
    if preso[0] == PULAR and "seccomp" in preso[2]:
        raise Pular(preso[2].strip())
    igual(preso, livre, "sem threads novas, o mesmo resultado de uma thread")
    igual(temporarios(base), [], "pastas de trabalho deixadas")
    planilha_completa(base / "r.xlsx")


def caso_poucos_descritores_muitas_threads(ctx):
    """ulimit -n 16 com 8 threads e .zip na pasta: menos leitores, o mesmo resultado."""
    base = pasta_vazia(ctx, "descritores-threads")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 80)
    # Cada leitor mantém abertos a pasta, o anel e o .zip da vez, além dos arquivos à frente.
    soltos = sorted(grande.iterdir())
    for k in range(16):
        with zipfile.ZipFile(grande / f"lote-{k}.zip", "w", zipfile.ZIP_DEFLATED) as zip_:
            for xml_ in soltos[k * 40:k * 40 + 20]:
                zip_.write(xml_, xml_.name)
                xml_.unlink()
    auditar = ["auditar", "--xmls", str(grande), "--efd", str(efd), "--saida", "r.xlsx"]
    livre = rodar(ctx, auditar, cwd=base, env={**os.environ, "CONFERIX_THREADS": "1"})
    preso = rodar(ctx, auditar, cwd=base, limites=[(resource.RLIMIT_NOFILE, 16)],
                  env={**os.environ, "CONFERIX_THREADS": "8"})
    igual(preso, livre, "com 16 descritores e 8 threads, o mesmo resultado")


def limite_memoria(ctx):
    if ctx.sanitizado:
        raise Pular("sob o ASan o limite de memória virtual não se aplica (a sombra reserva terabytes)")
    return resource.RLIMIT_AS


def caso_pouca_memoria_e_um_trabalho_pequeno(ctx):
    recurso = limite_memoria(ctx)
    base = pasta_vazia(ctx, "pouca-memoria")
    xmls, efd = demo(ctx, base / "demo")
    grande = pasta_grande(ctx, xmls, base / "grande", 25)
    auditar = ["auditar", "--xmls", str(grande), "--efd", str(efd), "--saida", "r.xlsx"]
    # Com muitas threads as pilhas delas sozinhas já passariam do limite: ficam as que cabem.
    for threads in (None, "16"):
        env = dict(os.environ, CONFERIX_THREADS=threads) if threads else None
        status, saida, erros = rodar(ctx, auditar, cwd=base, limites=[(recurso, 100_000 * 1024)], env=env)
        igual((status, erros_sem_repetidas(erros)), (1, ""), f"status e erros sob ulimit -v 100000, threads {threads}")
        planilha_completa(base / "r.xlsx")


def caso_memoria_esgotada(ctx):
    recurso = limite_memoria(ctx)
    base = pasta_vazia(ctx, "memoria-esgotada")
    with open(base / "efd.txt", "wb") as f:  # esparso: 64 MiB sem ocupar o disco
        f.truncate(64 * 1024 * 1024)
    status, saida, erros = rodar(ctx, ["inspecionar-efd", "efd.txt"], cwd=base,
                                 limites=[(recurso, 40_000 * 1024)])
    igual((status, saida, erros), (2, "== efd.txt ==\n", "erro: memória insuficiente\n"), "EFD maior que a memória")


# --- 6: nomes mostrados com segurança --------------------------------------------------------

def caso_nomes_com_caracteres_de_controle(ctx):
    base = pasta_vazia(ctx, "nomes")
    xmls, efd = demo(ctx, base / "demo")
    notas = base / "notas"
    notas.mkdir()
    shutil.copyfile(xmls / "a-limpa.xml", notas / "a-limpa.xml")
    for nome in ["a\nerro: falso.xml", "b\x1b[2J.xml", "c\x9b31m.xml"]:
        (notas / nome).write_text("<nao-e-nfe/>")
    status, _, erros = rodar(ctx, ["conciliar", "--xmls", "notas", "--efd", str(efd)], cwd=base)
    # A EFD do demo escritura uma chave em dois C100 (B-DUP-001, erro): a conciliação reprova.
    igual(status, 1, "status")
    motivo = " ignorado (elemento raiz inesperado: nao-e-nfe (esperado nfeProc, procNFe ou NFe))"
    avisos = sorted(l for l in erros.splitlines())
    esperados = sorted([
        'aviso: "notas/a\\nerro: falso.xml"' + motivo,
        'aviso: "notas/b\\u{1b}[2J.xml"' + motivo,
        'aviso: "notas/c\\u{9b}31m.xml"' + motivo,
    ])
    igual(avisos, esperados, "avisos")
    casos = [
        (["inspecionar", "x\ry.xml"], 1, '== "x\\ry.xml" ==\n', 'erro: lendo "x\\ry.xml": arquivo ou pasta não encontrado\n'),
        (["conciliar", "--xmls", "p\x07", "--efd", "e"], 2, "", 'erro: abrindo a pasta "p\\u{7}": arquivo ou pasta não encontrado\n'),
    ]
    for argumentos, status_esperado, saida_esperada, erros_esperados in casos:
        igual(rodar(ctx, argumentos, cwd=base), (status_esperado, saida_esperada, erros_esperados),
              repr(argumentos))


# --- textos de arquivo nas mensagens e entradas estranhas na pasta ----------------------------

def caso_subpastas_e_links_quebrados_na_pasta(ctx):
    """Uma subpasta com nome de .zip ou .xml fica de fora como as outras subpastas, e um link
    quebrado com nome de XML fica de fora com aviso: nenhum para a leitura."""
    base = pasta_vazia(ctx, "subpastas")
    xmls, efd = demo(ctx, base / "demo")
    notas = base / "notas"
    shutil.copytree(xmls, notas)
    (notas / "antigas.zip").mkdir()
    (notas / "sub.xml").mkdir()
    (notas / "sub.xml" / "a.xml").write_text("<nao-e-nfe/>")
    os.symlink("../sumiu.xml", notas / "quebrado.xml")
    os.symlink("../sumiu.zip", notas / "quebrado.zip")
    os.symlink(".", notas / "ciclo.xml")
    status, saida, erros = rodar(ctx, ["conciliar", "--xmls", "notas", "--efd", str(efd)], cwd=base)
    igual(status, 1, "status")
    if not saida.startswith("NF-e na pasta: 20 "):
        raise AssertionError(f"saída: {saida!r}")
    igual(sorted(erros.splitlines()), ["aviso: notas/quebrado.xml ignorado (link quebrado)",
                                       "aviso: notas/quebrado.zip ignorado (link quebrado)"], "avisos")


def caso_textos_de_arquivo_nas_mensagens(ctx):
    """Texto que vem de um arquivo sai cortado e, com caractere de controle, na forma citada:
    nas mensagens de erro e aviso, e no que o inspecionar e o inspecionar-efd mostram."""
    base = pasta_vazia(ctx, "textos")
    valida = (Path(__file__).parent / "dados" / "nfe-valida.xml").read_text(encoding="utf-8")
    arquivos = {
        "raiz-longa.xml": "<" + "a" * 5_000_000 + "/>",
        "ncm.xml": valida.replace("<NCM>22030000</NCM>", "<NCM>2203&#10;erro: falso</NCM>"),
        "arabe.xml": valida.replace('Id="NFe35260911222333000181550010000005001333333332"',
                                    'Id="NFe' + "\u0663" * 44 + '"'),
        "vazio.xml": "",
    }
    for nome, texto in arquivos.items():
        (base / nome).write_text(texto, encoding="utf-8")
    reticencias = "a" * 80 + "…"
    casos = [
        ("raiz-longa.xml", f"  FALHOU: elemento raiz inesperado: {reticencias} (esperado nfeProc, procNFe ou NFe)\n"),
        ("arabe.xml", '  FALHOU: caractere não ASCII "\u0663" na posição 0 da chave de acesso (só valem os dígitos de 0 a 9)\n'),
        ("vazio.xml", "  FALHOU: não é um XML de NF-e: nenhum elemento XML\n"),
    ]
    for nome, esperado in casos:
        status, saida, erros = rodar(ctx, ["inspecionar", nome], cwd=base)
        igual((status, saida, erros), (1, f"== {nome} ==\n" + esperado, ""), nome)
    status, saida, _ = rodar(ctx, ["inspecionar", "ncm.xml"], cwd=base)
    igual(status, 0, "ncm.xml")
    if ' NCM "2203\\nerro: falso" ' not in saida or "\nerro: falso" in saida:
        raise AssertionError(f"ncm.xml: {saida!r}")

    efd = ("|0000|017|0|01092026|30092026|EMPRESA \x1b[2J LTDA|57390264000116||SP|111111111|3550308|||A|1|\n"
           "|9999|2|\n")
    (base / "efd.txt").write_bytes(efd.encode("latin-1"))
    status, saida, erros = rodar(ctx, ["inspecionar-efd", "efd.txt"], cwd=base)
    igual(status, 0, "inspecionar-efd")
    if '"EMPRESA \\u{1b}[2J LTDA"' not in saida or "\x1b" in saida:
        raise AssertionError(f"inspecionar-efd: {saida!r}")
    (base / "efd-ruim.txt").write_bytes(efd.replace("01092026", "0109\x1b[2J" + "9" * 200).encode("latin-1"))
    status, saida, erros = rodar(ctx, ["inspecionar-efd", "efd-ruim.txt"], cwd=base)
    igual((status, saida), (1, "== efd-ruim.txt ==\n  FALHOU: campo DT_INI inválido (\"0109\\u{1b}[2J" + "9" * 72 +
                                "…\"): esperado ddmmaaaa (8 dígitos)\n"), "inspecionar-efd com erro")

    # CONFERIX_THREADS inválido: dito uma vez.
    xmls, efd_demo = demo(ctx, base / "demo")
    env = dict(os.environ, CONFERIX_THREADS="muitas")
    status, _, erros = rodar(ctx, ["conciliar", "--xmls", str(xmls), "--efd", str(efd_demo)], cwd=base, env=env)
    igual((status, erros), (1, 'aviso: CONFERIX_THREADS ignorado ("muitas" não é um inteiro de 1 a 256); '
                               "uma thread por núcleo\n"), "CONFERIX_THREADS")


CASOS = {nome[len("caso_"):].replace("_", "-"): f for nome, f in globals().items() if nome.startswith("caso_")}


def main():
    analisador = argparse.ArgumentParser()
    analisador.add_argument("--programa", required=True)
    analisador.add_argument("--trabalho", required=True)
    analisador.add_argument("--sem-io-uring", default="")
    analisador.add_argument("--sanitizado", action="store_true")
    analisador.add_argument("caso", choices=sorted(CASOS))
    argumentos = analisador.parse_args()
    ctx = Contexto(argumentos)
    ctx.trabalho.mkdir(parents=True, exist_ok=True)
    try:
        CASOS[argumentos.caso](ctx)
    except Pular as motivo:
        print(f"pulado: {motivo}")
        return PULAR
    except (AssertionError, subprocess.TimeoutExpired) as falha:
        print(f"FALHOU: {falha}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
