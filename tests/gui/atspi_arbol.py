#!/usr/bin/env python3
# Reads the accessibility tree (AT-SPI) that a screen reader sees of the program's windows and
# prints, as JSON, every accessible named NAME: its role, its children's roles and how many of
# them are list items. With --volcar it prints the tree under each application instead.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LIMITE = 20000


def hijos(nodo):
    try:
        n = nodo.get_child_count()
    except Exception:
        return []
    salida = []
    for i in range(min(n, 500)):
        try:
            h = nodo.get_child_at_index(i)
        except Exception:
            h = None
        if h is not None:
            salida.append(h)
    return salida


def rol(nodo):
    try:
        return nodo.get_role_name()
    except Exception:
        return "?"


def nombre(nodo):
    try:
        return nodo.get_name() or ""
    except Exception:
        return ""


def recorrer(raiz, visita):
    pila, vistos = [(raiz, 0)], 0
    while pila and vistos < LIMITE:
        nodo, nivel = pila.pop()
        vistos += 1
        if visita(nodo, nivel) is False:
            continue
        pila.extend((h, nivel + 1) for h in reversed(hijos(nodo)))


def main():
    args = sys.argv[1:]
    escritorio = Atspi.get_desktop(0)
    apps = hijos(escritorio)
    if args and args[0] == "--volcar":
        for app in apps:
            recorrer(app, lambda n, nivel: print("  " * nivel + f"{rol(n)} {nombre(n)!r}") if nivel < 40 else False)
        return
    buscado = args[0]
    halladas = []

    def visita(nodo, _nivel):
        if nombre(nodo) == buscado:
            roles = [rol(h) for h in hijos(nodo)]
            try:
                descripcion = nodo.get_description() or ""
            except Exception:
                descripcion = ""
            halladas.append({"rol": rol(nodo), "descripcion": descripcion, "hijos": roles,
                             "elementos": sum(1 for r in roles if r == "list item")})

    for app in apps:
        recorrer(app, visita)
    print(json.dumps({"aplicaciones": [nombre(a) for a in apps], "halladas": halladas}))


if __name__ == "__main__":
    main()
