// The key integrations built into the application: well-known services for which the
// person pastes a key (or a user name and password) and the vault stores it together
// with a text that tells the agent how to authenticate.
import type { VaultCredentialInput } from "../credentials";

export type CategoriaPlantilla = "gestion" | "tienda" | "clientes" | "web" | "automatizacion";

export interface CampoPlantilla {
  id: "apiKey" | "siteUrl" | "subdomain" | "username" | "password";
  secret: boolean;
  /** Texts "<i18nKey>Label" and "<i18nKey>Placeholder"; the field id when absent. */
  i18nKey?: string;
}

export interface PlantillaClave {
  id: string;
  name: string;
  kind: "api" | "login";
  category: CategoriaPlantilla;
  /** The catalogue's group, when it differs from the template's own. */
  catalogo?: string;
  accent: { fondo: string; texto: string };
  docs?: string;
  auth: string;
  fields: CampoPlantilla[];
  expiry?: { kind: "ask" } | { kind: "fixed"; days: number };
  build(nombre: string, valores: Record<string, string>): VaultCredentialInput;
}

/** A site as typed: trimmed, no trailing "/", "https://" in front unless it has a scheme. */
export function sitio(texto: string): string {
  const t = texto.trim().replace(/\/+$/, "");
  if (!t) return "";
  return /^https?:\/\//i.test(t) ? t : `https://${t}`;
}

/** An account name as typed, whether the person wrote "miempresa" or its full address. */
export function cuenta(texto: string): string {
  const sinEsquema = texto.trim().toLowerCase().replace(/^https?:\/\//, "");
  return sinEsquema.split("/")[0].split(".")[0];
}

/** The data centre a key names after its last "-", or "". */
export function sufijoClave(clave: string): string {
  const i = clave.lastIndexOf("-");
  return i < 0 ? "" : clave.slice(i + 1);
}

// Where each service lives; only the paths are fixed by the services' own APIs.
export const BASES = {
  holded: "https://api.holded.com",
  factorial: "https://api.factorialhr.com",
  facturadirecta: "https://app.facturadirecta.com",
  facturadirectaOpenapi: "https://app.facturadirecta.com/api/openapi.json",
  stripe: "https://api.stripe.com",
  brevo: "https://api.brevo.com",
  mailchimp: (dc: string) => `https://${dc}.api.mailchimp.com`,
  mailrelay: (c: string) => `https://${c}.ipzmarketing.com`,
  pipedrive: "https://api.pipedrive.com",
  freshdesk: (c: string) => `https://${c}.freshdesk.com`,
  notion: "https://api.notion.com",
  typeform: "https://api.typeform.com",
  telegram: "https://api.telegram.org",
} as const;

const DOCS: Record<string, string> = {
  holded: "https://developers.holded.com/reference/api-key",
  factorial: "https://apidoc.factorialhr.com/docs/api-keys",
  facturadirecta: "https://www.facturadirecta.com/ayuda/api/",
  woocommerce: "https://woocommerce.com/document/woocommerce-rest-api/",
  prestashop: "https://devdocs.prestashop-project.org/8/webservice/tutorials/creating-access/",
  stripe: "https://dashboard.stripe.com/apikeys",
  brevo: "https://app.brevo.com/settings/keys/api",
  mailchimp: "https://mailchimp.com/help/about-api-keys/",
  mailrelay: "https://mailrelay.com/es/faqs/como-obtener-la-clave-api",
  pipedrive: "https://pipedrive.readme.io/docs/how-to-find-the-api-token",
  freshdesk: "https://support.freshdesk.com/support/solutions/articles/215517",
  notion: "https://www.notion.so/my-integrations",
  typeform: "https://admin.typeform.com/user/tokens",
  telegram: "https://core.telegram.org/bots/tutorial#obtain-your-bot-token",
  wordpress: "https://make.wordpress.org/core/2020/11/05/application-passwords-integration-guide/",
  n8n: "https://docs.n8n.io/api/authentication/",
};

const ACENTOS: Record<CategoriaPlantilla, { fondo: string; texto: string }> = {
  gestion: { fondo: "#e0f2fe", texto: "#0369a1" },
  tienda: { fondo: "#f3e8ff", texto: "#7e22ce" },
  clientes: { fondo: "#dcfce7", texto: "#15803d" },
  web: { fondo: "#fef3c7", texto: "#b45309" },
  automatizacion: { fondo: "#ffe4e6", texto: "#be123c" },
};

const CLAVE: CampoPlantilla = { id: "apiKey", secret: true };
const SITIO: CampoPlantilla = { id: "siteUrl", secret: false };
const CUENTA: CampoPlantilla = { id: "subdomain", secret: false };

type Def = Omit<PlantillaClave, "accent" | "docs" | "build" | "fields"> & {
  fields?: CampoPlantilla[];
  endpoint?: (v: Record<string, string>) => string;
  login?: (v: Record<string, string>) => string;
};

function plantilla(d: Def): PlantillaClave {
  const { endpoint, login, ...resto } = d;
  return {
    ...resto,
    fields: d.fields ?? [CLAVE],
    accent: ACENTOS[d.category],
    docs: DOCS[d.id],
    build(nombre, v) {
      if (d.kind === "login")
        return { kind: "login", name: nombre, username: v.username, password: v.password, login_url: login ? login(v) : "" };
      return { kind: "api", name: nombre, api_key: v.apiKey, endpoint: endpoint ? endpoint(v) : "" };
    },
  };
}

const fija = (base: string) => () => base;

export const PLANTILLAS: PlantillaClave[] = [
  plantilla({ id: "holded", name: "Holded", kind: "api", category: "gestion", endpoint: fija(`${BASES.holded}/api/v2`), auth: "Cabecera: Authorization: Bearer <_API>" }),
  plantilla({ id: "factorial", name: "Factorial", kind: "api", category: "gestion", endpoint: fija(`${BASES.factorial}/api/2026-07-01`), auth: "Cabecera: x-api-key: <_API> (el valor va pelado, sin «Bearer» delante)" }),
  plantilla({ id: "facturadirecta", name: "FacturaDirecta", kind: "api", category: "gestion", endpoint: fija(`${BASES.facturadirecta}/api`), auth: `Cabecera: facturadirecta-api-key: <_API>. Especificación OpenAPI: ${BASES.facturadirectaOpenapi}` }),
  plantilla({
    id: "woocommerce", name: "WooCommerce", kind: "login", category: "tienda",
    fields: [SITIO, { id: "username", secret: false, i18nKey: "integrations.woocommerce.consumerKey" }, { id: "password", secret: true, i18nKey: "integrations.woocommerce.consumerSecret" }],
    login: (v) => `${sitio(v.siteUrl)}/wp-json/wc/v3`,
    auth: "Basic Auth: usuario=<_USUARIO> (clave de cliente), contraseña=<_CLAVE> (secreto de cliente). Solo funciona sobre HTTPS.",
  }),
  plantilla({
    id: "prestashop", name: "PrestaShop", kind: "api", category: "tienda",
    fields: [SITIO, { id: "apiKey", secret: true, i18nKey: "integrations.prestashop.webserviceKey" }],
    endpoint: (v) => `${sitio(v.siteUrl)}/api`,
    auth: "Basic Auth: usuario=<_API> (la clave del webservice), contraseña vacía. Las respuestas pueden venir en XML.",
  }),
  plantilla({ id: "stripe", name: "Stripe", kind: "api", category: "tienda", catalogo: "pagos", endpoint: fija(`${BASES.stripe}/v1`), auth: "Cabecera: Authorization: Bearer <_API>" }),
  plantilla({ id: "brevo", name: "Brevo", kind: "api", category: "clientes", catalogo: "marketing", expiry: { kind: "ask" }, endpoint: fija(`${BASES.brevo}/v3`), auth: "Cabecera: api-key: <_API> (así literalmente, no es un Bearer)" }),
  plantilla({ id: "mailchimp", name: "Mailchimp", kind: "api", category: "clientes", catalogo: "marketing", endpoint: (v) => `${BASES.mailchimp(sufijoClave(v.apiKey.trim()))}/3.0`, auth: "Cabecera: Authorization: Bearer <_API>" }),
  plantilla({
    id: "mailrelay", name: "Mailrelay", kind: "api", category: "clientes", catalogo: "marketing",
    fields: [{ id: "subdomain", secret: false, i18nKey: "integrations.mailrelay.account" }, CLAVE],
    endpoint: (v) => `${BASES.mailrelay(cuenta(v.subdomain))}/api/v1`,
    auth: "Cabecera: X-AUTH-TOKEN: <_API>",
  }),
  plantilla({ id: "pipedrive", name: "Pipedrive", kind: "api", category: "clientes", endpoint: fija(`${BASES.pipedrive}/v1`), auth: "Cabecera: x-api-token: <_API>" }),
  plantilla({
    id: "freshdesk", name: "Freshdesk", kind: "api", category: "clientes", catalogo: "atencion",
    fields: [CUENTA, CLAVE],
    endpoint: (v) => `${BASES.freshdesk(cuenta(v.subdomain))}/api/v2`,
    auth: "Basic Auth: usuario=<_API> (la clave de API), contraseña=X (la letra X literal)",
  }),
  plantilla({
    id: "wordpress", name: "WordPress", kind: "login", category: "web",
    fields: [SITIO, { id: "username", secret: false }, { id: "password", secret: true, i18nKey: "integrations.wordpress.appPassword" }],
    login: (v) => `${sitio(v.siteUrl)}/wp-json/wp/v2`,
    auth: "Basic Auth: usuario=<_USUARIO>, contraseña=<_CLAVE> (es una contraseña de aplicación, no la del usuario). Requiere HTTPS.",
  }),
  plantilla({ id: "notion", name: "Notion", kind: "api", category: "web", catalogo: "proyectos", endpoint: fija(`${BASES.notion}/v1`), auth: "Cabeceras: Authorization: Bearer <_API> + Notion-Version: 2026-03-11 (esta segunda es obligatoria)" }),
  plantilla({ id: "typeform", name: "Typeform", kind: "api", category: "web", catalogo: "marketing", endpoint: fija(BASES.typeform), auth: "Cabecera: Authorization: Bearer <_API>" }),
  plantilla({
    id: "n8n", name: "n8n", kind: "api", category: "automatizacion", expiry: { kind: "ask" },
    fields: [{ id: "siteUrl", secret: false, i18nKey: "integrations.n8n.instanceUrl" }, CLAVE],
    endpoint: (v) => `${sitio(v.siteUrl)}/api/v1`,
    auth: "Cabecera: X-N8N-API-KEY: <_API>",
  }),
  plantilla({
    id: "telegram", name: "Telegram", kind: "api", category: "automatizacion", catalogo: "comunicacion",
    fields: [{ id: "apiKey", secret: true, i18nKey: "integrations.telegram.botToken" }],
    endpoint: fija(BASES.telegram),
    auth: "Sin cabecera de autenticación: el token va dentro de la ruta, con la forma <_ENDPOINT>/bot<_API>/<método>",
  }),
];

export const plantillaPorId = (id: string) => PLANTILLAS.find((p) => p.id === id);

/** The texts of a field: "<key>Label" and "<key>Placeholder". */
export const claveTextoCampo = (c: CampoPlantilla) => c.i18nKey ?? c.id;

/** The date `dias` days after `ahora`, as the UTC calendar date "YYYY-MM-DD". */
export function fechaDentroDe(dias: number, ahora = new Date()): string {
  const d = new Date(ahora.getTime() + dias * 86_400_000);
  const dos = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}-${dos(d.getUTCMonth() + 1)}-${dos(d.getUTCDate())}`;
}

export type EstadoCaducidad = "none" | "expired" | "soon" | "ok";

/** How close a stored expiry date is, counted in days up to that date's local midnight. */
export function estadoCaducidad(fecha: string | null | undefined, ahora = new Date()): EstadoCaducidad {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec((fecha ?? "").trim());
  if (!m) return "none";
  const medianoche = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (medianoche.getMonth() !== Number(m[2]) - 1 || medianoche.getDate() !== Number(m[3])) return "none";
  const d = Math.ceil((medianoche.getTime() - ahora.getTime()) / 86_400_000);
  if (d < 0) return "expired";
  if (d <= 30) return "soon";
  return "ok";
}
