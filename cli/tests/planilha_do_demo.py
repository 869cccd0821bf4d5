"""A planilha como o usuário a recebe: o demo e o mesmo mês com um arquivo que não é NF-e,
auditados pelo executável e lidos de volta com o openpyxl. Confere o que só aparece com o
pipeline inteiro: o contexto de cada achado vindo da NF-e e da EFD (a outra parte, com o nome
do 0150; a linha do C100 ou do C190), a ordem por severidade e valor, a aba Regras com o "como
corrigir" de cada regra e a aba Avisos com o aviso do console.

Uso: python3 planilha_do_demo.py <conferix> <pasta de trabalho>
Sai com 77 (teste pulado) quando o openpyxl não está instalado neste Python.
"""

import os
import shutil
import subprocess
import sys

try:
    import openpyxl
except ImportError:
    print("openpyxl ausente em " + sys.executable + ": conferência pulada")
    sys.exit(77)

SEVERIDADES = {"ERRO": 0, "ALERTA": 1, "INFO": 2}
# As partes das notas do demo, como a planilha as mostra: todas emitidas pela empresa da EFD
# para o mesmo cliente (o 0150 "001"). Os XML do demo não trazem nomes nem descrição dos itens;
# o nome só vem do 0150, quando o achado é de um C100 sem NF-e.
EMPRESA = "CNPJ 57390264000116"
CLIENTE = "CNPJ 28461037000136"
CLIENTE_0150 = "CNPJ 28461037000136 — CLIENTE DEMO LTDA"
falhas = []


def conferir(condicao, texto):
    if not condicao:
        falhas.append(texto)


def linhas(aba):
    """As linhas de dados (da 4ª em diante) como dicionários pelo nome da coluna."""
    nomes = [c.value for c in aba[3]]
    return [dict(zip(nomes, (c.value for c in linha))) for linha in aba.iter_rows(min_row=4)]


def conferir_achados(aba, com_item):
    achados = linhas(aba)
    conferir(achados, aba.title + ": sem achados")
    chaves = [(SEVERIDADES[a["Severidade"]], -(a["Valor em risco"] or -1)) for a in achados]
    conferir(chaves == sorted(chaves), aba.title + ": fora da ordem de severidade e valor: %r" % chaves)
    for a in achados:
        onde = "%s %s %s" % (aba.title, a["Regra"], a["Chave"])
        conferir(a["Como corrigir"], onde + ": sem como corrigir")
        conferir(a["Número"] is not None, onde + ": sem número")
        if a["Emissão"] is not None:
            conferir(hasattr(a["Emissão"], "year"), onde + ": emissão não é data: %r" % a["Emissão"])
    return achados


def main():
    programa, trabalho = sys.argv[1], sys.argv[2]
    shutil.rmtree(trabalho, ignore_errors=True)
    os.makedirs(trabalho)
    demo = os.path.join(trabalho, "demo")
    subprocess.run([programa, "demo", "--saida", demo], check=True, capture_output=True)

    livro = openpyxl.load_workbook(os.path.join(demo, "relatorio-demo.xlsx"))
    conferir(livro.sheetnames == ["Resumo", "Bloco A", "Bloco B", "Classificação", "Regras", "Avisos"],
             "abas do demo: %r" % livro.sheetnames)
    bloco_a = conferir_achados(livro["Bloco A"], True)
    bloco_b = conferir_achados(livro["Bloco B"], False)
    # Com a EFD, a outra parte das notas da empresa é o destinatário, nos dois blocos; no
    # B-LASTRO-002 (C100 sem NF-e) ele vem do 0150 do COD_PART.
    for a in bloco_a + bloco_b:
        esperado = CLIENTE_0150 if a["Regra"] == "B-LASTRO-002" else CLIENTE
        conferir(a["Participante"] == esperado, "%s: participante %r" % (a["Regra"], a["Participante"]))
    # A linha na EFD é a do C100 e, nas regras dos C190, a do C190.
    with open(os.path.join(demo, "efd-setembro-2026.txt"), encoding="cp1252", errors="replace") as f:
        linhas_efd = f.read().splitlines()
    for a in bloco_b:
        if a["Linha na EFD"] is None:
            continue
        registro = linhas_efd[a["Linha na EFD"] - 1][:6]
        esperado = "|C190|" if a["Regra"].startswith("B-C190-") else "|C100|"
        conferir(registro == esperado, "%s: linha %d da EFD é %r" % (a["Regra"], a["Linha na EFD"], registro))
    conferir({a["Regra"] for a in bloco_b if a["Linha na EFD"]} >= {"B-C190-001", "B-C190-002"},
             "regras dos C190 sem linha na EFD")
    # Um achado só da EFD (C100 sem NF-e) tem a linha do C100 e o número dele; o da NF-e que
    # falta na EFD tem o arquivo da nota e não tem linha.
    lastro_2 = [a for a in bloco_b if a["Regra"] == "B-LASTRO-002"]
    conferir(lastro_2 and lastro_2[0]["Linha na EFD"] and not lastro_2[0]["Arquivo"],
             "B-LASTRO-002 sem a linha do C100: %r" % lastro_2)
    lastro_1 = [a for a in bloco_b if a["Regra"] == "B-LASTRO-001"]
    conferir(lastro_1 and lastro_1[0]["Arquivo"] and lastro_1[0]["Linha na EFD"] is None,
             "B-LASTRO-001 sem o arquivo da NF-e: %r" % lastro_1)
    regras = linhas(livro["Regras"])
    conferir(len(regras) == 21 and all(r["Como corrigir"] for r in regras), "aba Regras: %r" % regras)
    conferir(all(r["Achados nesta execução"] == 1 for r in regras), "cada regra dispara uma vez no demo")
    conferir(livro["Avisos"]["A4"].value == "sem avisos nesta execução", "demo com avisos")

    # O mesmo mês com um arquivo que não é NF-e e um VL_ICMS ilegível na EFD: os avisos do
    # console vão também para a aba, o do valor com a linha da EFD.
    with open(os.path.join(demo, "xmls", "lixo.xml"), "w") as f:
        f.write("não é xml")
    with open(os.path.join(demo, "efd-setembro-2026.txt"), "rb") as f:
        efd = f.read().split(b"\n")
    linha_icms = next(i for i, l in enumerate(efd) if l.startswith(b"|C100|") and l.split(b"|")[22]) + 1
    campos = efd[linha_icms - 1].split(b"|")
    campos[22] = campos[22].replace(b",", b";")
    efd[linha_icms - 1] = b"|".join(campos)
    efd_ilegivel = os.path.join(trabalho, "efd-com-ilegivel.txt")
    with open(efd_ilegivel, "wb") as f:
        f.write(b"\n".join(efd))
    saida = os.path.join(trabalho, "com-aviso.xlsx")
    feito = subprocess.run([programa, "auditar", "--xmls", os.path.join(demo, "xmls"),
                            "--efd", efd_ilegivel, "--saida", saida],
                           capture_output=True, text=True)
    avisos_console = [l[len("aviso: "):] for l in feito.stderr.splitlines() if l.startswith("aviso: ")]
    livro = openpyxl.load_workbook(saida)
    avisos = linhas(livro["Avisos"])
    conferir([a["Aviso"] for a in avisos] == avisos_console,
             "avisos %r, no console %r" % ([a["Aviso"] for a in avisos], avisos_console))
    conferir(avisos and avisos[0]["Tipo"] == "arquivo ignorado" and avisos[0]["Origem"].endswith("lixo.xml"),
             "tipo e origem do aviso: %r" % avisos)
    ilegivel = [a for a in avisos if a["Tipo"] == "valor ilegível"]
    conferir(len(ilegivel) == 1 and ilegivel[0]["Origem"] == "EFD" and
             ("linha %d VL_ICMS do C100" % linha_icms) in ilegivel[0]["Aviso"],
             "aviso do valor ilegível da EFD (linha %d): %r" % (linha_icms, avisos))
    resumo = {linha[0].value: linha[1].value for linha in livro["Resumo"].iter_rows() if linha[0].value}
    conferir(resumo.get("Avisos (aba Avisos)") == len(avisos_console), "contagem de avisos no Resumo")
    conferir(resumo.get("NF-e analisadas") == 20, "NF-e analisadas como número: %r" % resumo.get("NF-e analisadas"))

    # Sem EFD a empresa não é conhecida: a outra parte no Bloco A é o emitente, que corrige o
    # cadastro que o Bloco A aponta.
    saida = os.path.join(trabalho, "sem-efd.xlsx")
    subprocess.run([programa, "auditar", "--xmls", os.path.join(demo, "xmls"), "--saida", saida],
                   capture_output=True)
    bloco_a = linhas(openpyxl.load_workbook(saida)["Bloco A"])
    conferir(bloco_a and all(a["Participante"] == EMPRESA for a in bloco_a),
             "sem EFD, participante %r" % [a["Participante"] for a in bloco_a])

    for texto in falhas:
        print("FALHA " + texto)
    return 1 if falhas else 0


if __name__ == "__main__":
    sys.exit(main())
