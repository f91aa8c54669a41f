import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../ui/toast/ToastProvider";
import i18n from "../../../platform/i18n";
import { useAuthStore } from "../../../platform/stores/auth";
import type { EndpointGroup, EndpointGroupsState } from "../../../platform/stores/configTypes";
import { instalarPuente } from "../../../test/bridge";
import DialogoConexiones from "./DialogoConexiones";
import { lineaDeGrupo, plantillaConexion, puertoEscrito } from "./connections";

configure({ asyncUtilTimeout: 10_000 });
const inicial = useAuthStore.getState();
beforeAll(async () => {
  await i18n.changeLanguage("es");
});
beforeEach(() => useAuthStore.setState(inicial, true));

const grupo = (id: string, cambios: Partial<EndpointGroup> = {}): EndpointGroup => ({
  id,
  name: id,
  builtin: false,
  dashboard: { host: `${id}.lan`, port: 9119, standard_port: false },
  gateway: { host: `${id}.lan`, port: 8642, standard_port: false },
  ...cambios,
});
const integrada = grupo("vantorel", { name: "VantoREL", builtin: true });

describe("connection rules", () => {
  it("keeps the default port for an empty, zero or out-of-range value", () => {
    const casos: [string, number, number][] = [
      ["8080", 9119, 8080],
      ["", 9119, 9119],
      ["0", 8642, 8642],
      ["70000", 8642, 8642],
      ["abc", 9119, 9119],
      ["1", 9119, 1],
      ["65535", 9119, 65535],
      ["12.5", 9119, 9119],
    ];
    for (const [texto, defecto, esperado] of casos) expect(puertoEscrito(texto, defecto), texto).toBe(esperado);
    expect(plantillaConexion()).toMatchObject({ dashboard: { port: 9119 }, gateway: { port: 8642 }, builtin: false });
  });

  it("lists host names only with the standard port, host and port otherwise", () => {
    expect(lineaDeGrupo(grupo("a", { dashboard: { host: "d.es", port: 443, standard_port: true }, gateway: { host: "g.es", port: 1, standard_port: true } }))).toBe("d.es · g.es");
    expect(lineaDeGrupo(grupo("a", { gateway: { host: "g.es", port: 8443, standard_port: false } }))).toBe("a.lan:9119 · g.es:8443");
  });
});

function puenteConexiones(inicio: EndpointGroup[], respuestaPregunta = "Sí", archivo = "") {
  let estado: EndpointGroupsState = { groups: inicio, active_group_id: inicio[0]?.id ?? null };
  const escritos: { path: string; contents: string }[] = [];
  const puente = instalarPuente({
    list_endpoint_groups: () => estado,
    save_endpoint_group: (a) => {
      const g = { ...(a!.group as EndpointGroup) };
      if (!g.name.trim()) throw { kind: "invalid_config", message: "invalid configuration: la conexión necesita un nombre" };
      if (!g.id) g.id = `nueva-${estado.groups.length}`;
      estado = { ...estado, groups: [...estado.groups.filter((x) => x.id !== g.id), g] };
      return g;
    },
    delete_endpoint_group: (a) => {
      estado = { ...estado, groups: estado.groups.filter((g) => g.id !== a!.id) };
      return null;
    },
    export_endpoint_groups: () => ({ groups: estado.groups.filter((g) => !g.builtin), active_group_id: estado.active_group_id }),
    import_endpoint_groups: (a) => {
      const datos = a!.data as EndpointGroupsState;
      const fuera = a!.replace ? estado.groups.filter((g) => g.builtin) : estado.groups.filter((g) => !datos.groups.some((n) => n.id === g.id));
      estado = { ...estado, groups: [...fuera, ...datos.groups] };
      return estado;
    },
    "dialog:save": () => "/tmp/kav-conexiones.json",
    "dialog:open": () => "/tmp/kav-conexiones.json",
    "dialog:message": () => respuestaPregunta,
    "fs:write_text_file": (a) => {
      escritos.push(a as { path: string; contents: string });
      return null;
    },
    "fs:read_text_file": () => archivo,
  });
  return { puente, escritos };
}

async function abrir(grupos: EndpointGroup[], respuesta?: string, archivo?: string) {
  const p = puenteConexiones(grupos, respuesta, archivo);
  await useAuthStore.getState().loadGroups();
  render(
    <ToastProvider>
      <DialogoConexiones open onClose={() => {}} />
    </ToastProvider>,
  );
  return { ...p, dialogo: screen.getByRole("dialog", { name: "Conexiones" }) };
}

describe("connections editor", () => {
  it("adds, edits and deletes a connection; a refused save keeps the form and says why", async () => {
    const { dialogo, puente } = await abrir([integrada]);
    expect(within(dialogo).getByRole("button", { name: /Exportar/ })).toHaveProperty("disabled", true);
    expect(within(dialogo).queryByRole("button", { name: "Editar" })).toBeNull();

    fireEvent.click(within(dialogo).getByRole("button", { name: /Añadir conexión/ }));
    fireEvent.submit(dialogo.querySelector("form")!);
    expect(await screen.findByText("invalid configuration: la conexión necesita un nombre")).toBeTruthy();
    expect(dialogo.querySelector("[data-editor-conexion]")).toBeTruthy();

    fireEvent.change(within(dialogo).getByPlaceholderText("ej. Casa LAN, Proxy público, Tailscale"), { target: { value: "Oficina" } });
    const [dns1, dns2] = within(dialogo).getAllByPlaceholderText("192.168.1.20 o agente.miempresa.es");
    fireEvent.change(dns1, { target: { value: "panel.oficina" } });
    fireEvent.change(dns2, { target: { value: "gw.oficina" } });
    const [puerto1, puerto2] = within(dialogo).getAllByRole("spinbutton");
    fireEvent.change(puerto1, { target: { value: "0" } });
    fireEvent.change(puerto2, { target: { value: "9000" } });
    fireEvent.click(within(dialogo).getAllByRole("switch")[0]);
    expect(within(dialogo).getAllByRole("spinbutton")).toHaveLength(1);
    fireEvent.submit(dialogo.querySelector("form")!);
    expect(await screen.findByText("Conexión guardada correctamente")).toBeTruthy();
    expect(puente.de("save_endpoint_group").at(-1)!.args).toEqual({
      group: { id: "", name: "Oficina", builtin: false, dashboard: { host: "panel.oficina", port: 9119, standard_port: true }, gateway: { host: "gw.oficina", port: 9000, standard_port: false } },
    });
    const fila = await waitFor(() => {
      const f = dialogo.querySelector('[data-conexion="nueva-1"]') as HTMLElement;
      expect(f).toBeTruthy();
      return f;
    });
    expect(fila.textContent).toContain("panel.oficina · gw.oficina:9000");
    // The saved form is gone: its row's selector has the focus, not the page's body.
    await waitFor(() => expect(document.activeElement).toBe(within(fila).getByRole("radio", { name: "Usar esta" })));

    fireEvent.click(within(fila).getByRole("button", { name: "Borrar" }));
    await waitFor(() => expect(dialogo.querySelector('[data-conexion="nueva-1"]')).toBeNull());
    expect(puente.de("delete_endpoint_group")[0].args).toEqual({ id: "nueva-1" });
  }, 30_000);

  it("exports the file indented by two spaces", async () => {
    const { dialogo, escritos, puente } = await abrir([integrada, grupo("casa")]);
    fireEvent.click(within(dialogo).getByRole("button", { name: /Exportar/ }));
    expect(await screen.findByText("Conexiones exportadas")).toBeTruthy();
    expect(escritos).toHaveLength(1);
    expect(escritos[0].path).toBe("/tmp/kav-conexiones.json");
    // A chooser the page names nothing is titled after the program by the desktop.
    expect(puente.de("dialog:save")[0].args).toMatchObject({ defaultPath: "kav-conexiones.json", title: "Exportar" });
    expect(escritos[0].contents).toBe(JSON.stringify({ groups: [grupo("casa")], active_group_id: "vantorel" }, null, 2));
    expect(escritos[0].contents.split("\n")[1]).toBe('  "groups": [');
  }, 30_000);

  it.each([
    ["Sí", true, ["vantorel", "nueva"]],
    ["No", false, ["vantorel", "casa", "nueva"]],
  ])("imports replacing or keeping (answer %s)", async (respuesta, reemplazar, ids) => {
    const archivo = JSON.stringify({ groups: [grupo("nueva")], active_group_id: null });
    const { dialogo, puente } = await abrir([integrada, grupo("casa")], respuesta, archivo);
    fireEvent.click(within(dialogo).getByRole("button", { name: /Importar/ }));
    expect(await screen.findByText("Conexiones importadas")).toBeTruthy();
    expect(puente.de("dialog:open")[0].args).toMatchObject({ multiple: false, title: "Importar conexiones" });
    expect(puente.de("dialog:message")[0].args).toMatchObject({ title: "Importar conexiones", kind: "warning" });
    expect(puente.de("import_endpoint_groups")[0].args).toEqual({ data: JSON.parse(archivo), replace: reemplazar });
    await waitFor(() => expect([...dialogo.querySelectorAll("[data-conexion]")].map((e) => e.getAttribute("data-conexion"))).toEqual(ids));
  }, 30_000);

  it("refuses a file that is not JSON before sending anything, and asks nothing without connections", async () => {
    const { dialogo, puente } = await abrir([integrada], "Sí", "{ roto");
    useAuthStore.setState({ groups: [] });
    fireEvent.click(within(dialogo).getByRole("button", { name: /Importar/ }));
    expect(await screen.findByText("El archivo no tiene un formato válido")).toBeTruthy();
    expect(puente.de("import_endpoint_groups")).toHaveLength(0);
    expect(puente.de("dialog:message")).toHaveLength(0);
  }, 30_000);
});
